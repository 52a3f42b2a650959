// The functions the module imports from JavaScript, declared for emcc's
// link check; web/package/core.js supplies them at instantiation.
mergeInto(LibraryManager.library, {
  vx_progress: function (bytesDone) {
    return 1;
  },
});
