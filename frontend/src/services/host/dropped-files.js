// The documents of a drop as the page holds them, folders walked through the drop's directory
// entries: the browser's own list of dropped files holds a folder as one unreadable entry. Inside
// the desktop host the host sees a drop from the file manager first and hands its documents over
// by their handles (folder-listing.js); the page's own serve where the host has none (a drop
// without paths, as of an image from a web page).
import { isEvidenceFileName, tellEvidenceLeftOut } from './evidence-files.js';

// Deeper than any practice's folders: a walk stops there, the folder left as one failed item.
const MAX_FOLDER_DEPTH = 64;

function readEntries(reader) {
  return new Promise((resolve, reject) => { reader.readEntries(resolve, reject); });
}

async function entriesOf(directory) {
  const reader = directory.createReader();
  const all = [];
  // Chromium hands a folder's entries over in pieces of at most 100.
  for (let piece = await readEntries(reader); piece.length > 0; piece = await readEntries(reader)) all.push(...piece);
  return all;
}

// An entry that cannot be read (a folder too deep, a device, a file gone): no bytes to hash, so it
// joins the queue as a failed item.
function unreadableFile(name) {
  return { name, size: 0, lastModified: 0 };
}

function fileOfEntry(entry) {
  return new Promise((resolve) => { entry.file(resolve, () => resolve(unreadableFile(entry.name))); });
}

// Inside a dropped folder, the program's evidence files are no documents: left out and counted.
async function walkPageEntry(entry, walk, depth) {
  if (entry.isDirectory && depth < MAX_FOLDER_DEPTH) {
    for (const child of await entriesOf(entry).catch(() => [])) await walkPageEntry(child, walk, depth + 1);
  } else if (entry.isFile && isEvidenceFileName(entry.name)) {
    walk.evidenceLeftOut += 1;
  } else {
    walk.found.push(entry.isFile ? await fileOfEntry(entry) : unreadableFile(entry.name));
  }
}

/**
 * Takes what the drop holds; call it inside the drop event, as the drop's lists are emptied when
 * the event ends. Answers a function that walks it, only when called: resolving with the dropped
 * files in drop order, each folder's files in its place (less its evidence files, the walk telling
 * how many it left out); a file dropped on its own is taken whatever it is.
 * @returns {() => Promise<Array<File|{name, size, lastModified}>>}
 */
export function filesOfDrop(dataTransfer) {
  const files = Array.from(dataTransfer?.files || []);
  const fileItems = Array.from(dataTransfer?.items || []).filter((item) => item.kind === 'file');
  const entries = fileItems.length === files.length ? fileItems.map((item) => item.webkitGetAsEntry?.() ?? null) : [];
  return async () => {
    const walk = { found: [], evidenceLeftOut: 0 };
    for (const [index, file] of files.entries()) {
      const entry = entries[index];
      if (entry?.isDirectory) await walkPageEntry(entry, walk, 1);
      else walk.found.push(file);
    }
    tellEvidenceLeftOut(walk.evidenceLeftOut);
    return walk.found;
  };
}
