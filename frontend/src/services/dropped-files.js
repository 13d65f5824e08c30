// The documents of a drop from the file manager, folders walked. The browser's own list of
// dropped files holds a folder as one unreadable entry. Inside the desktop host a dropped
// folder is listed by the host (natively, one answer a folder) and its files are fingerprinted
// there by path, so the page never needs their bytes; where the host cannot tell the folder
// (no host, two dropped folders of one name) the page walks the drop's directory entries.
import {
  MAX_FOLDER_DEPTH, chosenFolderPath, filesOfHostFolder, listedFile,
} from './folder-listing.js';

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

function fileOfEntry(entry) {
  return new Promise((resolve) => { entry.file(resolve, () => resolve(listedFile(entry.name))); });
}

async function walkPageEntry(entry, prefix, found, depth) {
  const relativePath = prefix ? `${prefix}/${entry.name}` : entry.name;
  if (entry.isDirectory && depth < MAX_FOLDER_DEPTH) {
    for (const child of await entriesOf(entry).catch(() => [])) await walkPageEntry(child, relativePath, found, depth + 1);
  } else {
    found.push({ file: entry.isFile ? await fileOfEntry(entry) : listedFile(entry.name), relativePath });
  }
}

async function walkFolder(entry, found) {
  const hostPath = await chosenFolderPath(entry.name);
  if (hostPath !== null) {
    try {
      found.push(...await filesOfHostFolder(hostPath, entry.name, { keepSpecial: true }));
      return;
    } catch {
      // The host could not list it after all: the page walks it.
    }
  }
  await walkPageEntry(entry, '', found, 1);
}

/**
 * Takes what the drop holds; call it inside the drop event, as the drop's lists are emptied when
 * the event ends. Resolves with the dropped files in drop order, each folder's files in its
 * place, with their paths from the dropped folder ("Pratica/Allegati/perizia.pdf"; "" for a file
 * dropped by itself).
 * @returns {Promise<{ files: Array<File|{name, size, lastModified}>, relativePaths: string[] }>}
 */
export function filesOfDrop(dataTransfer) {
  const files = Array.from(dataTransfer?.files || []);
  const fileItems = Array.from(dataTransfer?.items || []).filter((item) => item.kind === 'file');
  const entries = fileItems.length === files.length ? fileItems.map((item) => item.webkitGetAsEntry?.() ?? null) : [];
  return (async () => {
    const found = [];
    for (const [index, file] of files.entries()) {
      const entry = entries[index];
      if (entry?.isDirectory) await walkFolder(entry, found);
      else found.push({ file, relativePath: '' });
    }
    return { files: found.map((f) => f.file), relativePaths: found.map((f) => f.relativePath) };
  })();
}
