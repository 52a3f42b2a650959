// What was chosen or dropped, as a flat list of files: folders are walked,
// and a file that cannot be reached becomes a record of why, so that one
// bad entry costs its own card and never the others.

// A dropped item's entries must be taken during the drop event itself; the
// walk goes on afterwards.
export function droppedRoots(dataTransfer) {
  const items = [...(dataTransfer?.items ?? [])].filter((item) => item.kind === "file");
  if (items.length === 0) return [...(dataTransfer?.files ?? [])].map((file) => ({ file }));
  return items.map((item) => {
    const entry = item.webkitGetAsEntry?.();
    if (entry) return { entry };
    const file = item.getAsFile();
    return file ? { file } : { failed: { name: "(unnamed)", reason: "the browser gave no file for it" } };
  });
}

const entryFile = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));
const entryBatch = (reader) => new Promise((resolve, reject) => reader.readEntries(resolve, reject));

// Calls found({ file, path }) or found({ failed: { name, reason } }) for each
// file under the roots, in order.
export async function walk(roots, found) {
  for (const root of roots) {
    if (root.file || root.failed) found(root.file ? { file: root.file, path: root.file.webkitRelativePath || root.file.name } : root);
    else await walkEntry(root.entry, found);
  }
}

async function walkEntry(entry, found) {
  const path = entry.fullPath.replace(/^\//, "") || entry.name;
  if (entry.isFile) {
    try {
      found({ file: await entryFile(entry), path });
    } catch (error) {
      found({ failed: { name: path, reason: unreadable(error) } });
    }
    return;
  }
  const reader = entry.createReader();
  const children = [];
  try {
    // readEntries gives a folder in batches, an empty one at its end.
    for (let batch = await entryBatch(reader); batch.length > 0; batch = await entryBatch(reader)) {
      children.push(...batch);
    }
  } catch (error) {
    found({ failed: { name: `${path}/`, reason: unreadable(error) } });
  }
  children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const child of children) await walkEntry(child, found);
}

// Why a file could not be read, in words.
export function unreadable(error) {
  switch (error?.name) {
    case "NotFoundError":
      return "It could not be read: it was moved or removed since it was chosen, or it is not a plain file (a broken link, a device).";
    case "NotReadableError":
      return "It could not be read: the system refused (its permissions, or a lock by another program).";
    case "SecurityError":
      return "It could not be read: the browser refused to open it.";
    default:
      return `It could not be read (${error?.name ?? "error"}: ${error?.message ?? error}).`;
  }
}
