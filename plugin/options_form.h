// The packing options' dialog of the Linux module, shown by ConfigurePacker
// through Double Commander's extension API (plugin/host_extension.h): a form
// in Lazarus's text format (LFM) that the host loads into its own dialog
// class, and a dialog procedure that fills its lists and reads them.
//
// The form, as the host's cases find and drive it:
//   DialogBox: TDialogBox   Caption 'vormex options', OnShow = DialogBoxShow
//     gbPacking: TGroupBox  'Packing'
//       lblTable: TLabel    '&Offset widths:', focuses cbTable on Alt+O
//       cbTable: TComboBox  csDropDownList, the labels of kTableChoices,
//                           OnKeyDown = ComboBoxKeyDown (Enter: as OK)
//       lblLevel: TLabel    '&Level:', focuses cbLevel on Alt+L
//       cbLevel: TComboBox  the same, kLevelLabels
//     gbAbout: TGroupBox    'About', lblAbout1 .. lblAbout6: TLabel, kAboutLines
//     btnOK: TButton        Default, ModalResult 1 (mrOK), OnClick = ButtonClick
//     btnCancel: TButton    Cancel, ModalResult 2 (mrCancel)
// The focus starts in cbTable; Tab goes cbTable, cbLevel, btnOK, btnCancel.
// Only classes, properties and handler names that Double Commander 1.0.10
// loads are used, and only ASCII: other characters are written as #n, n a
// UTF-16 code unit, which 1.0.10 shows as the character (the About text's
// copyright sign is #169).
#ifndef VORMEX_PLUGIN_OPTIONS_FORM_H
#define VORMEX_PLUGIN_OPTIONS_FORM_H

#include <cstddef>
#include <string_view>

namespace vormex {

// Writes `utf8` into `out` as a string of the form's text: printable ASCII
// in quotes (a quote doubled), any other character as #n, n each of its
// UTF-16 code units, and a byte that starts no well-formed UTF-8 sequence
// as '?'. Returns the length written; 0 when it does not fit in `capacity`
// bytes.
std::size_t writeLfmString(std::string_view utf8, char* out, std::size_t capacity);

// Room for the form's text, with space to spare.
inline constexpr std::size_t kOptionsFormCapacity = 8192;

// Writes the form's text into `out` and returns its length (no terminator
// is written); 0 when it does not fit in `capacity` bytes.
std::size_t writeOptionsForm(char* out, std::size_t capacity);

}  // namespace vormex

#endif
