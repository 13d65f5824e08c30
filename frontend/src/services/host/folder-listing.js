// What the user chose in the window, as the desktop host hands it over: each document and folder by
// the opaque handle the host gave it, never by a path or a name. Folders are listed by the host:
// names, kinds, sizes and dates of a whole folder in one answer, where reading them through the
// directory handles costs a round trip per file, and a picked folder's File objects cost the
// browser seconds to make.
import { invokeHost } from './bridge.js';
import { isEvidenceFileName, tellEvidenceLeftOut } from './evidence-files.js';

// Deeper than any practice's folders: a walk stops there, the folder left as one failed item.
export const MAX_FOLDER_DEPTH = 64;

/**
 * A document the host read for the page: its handle, and what the host told of it when it was
 * chosen or listed (size and date null where it could not tell). A document of a folder the host
 * walked carries the folders between that folder and itself ('/'-separated, '' directly inside).
 * @typedef {{handle: string, name: string, size: number|null, lastModified: number|null, folder?: string}} HostDocument
 */

/** @returns {HostDocument} */
export function hostDocument({
  handle, name, size, modified,
}) {
  return {
    handle, name, size, lastModified: modified,
  };
}

function entryOfListing({
  handle, name, kind, size, modified,
}) {
  return {
    name, folder: kind === 'directory', special: kind === 'other', link: kind === 'link', size, modified, handle,
  };
}

/**
 * The entries of a chosen folder (or of one inside it), each with its handle, in the shape the
 * explorer keeps; rejects with the host's failure when it cannot or may not list the folder.
 */
export async function listHostFolder(folder) {
  return (await invokeHost('list_folder', { folder })).map(entryOfListing);
}

/**
 * What a walk gathers: the documents found, and how many evidence files it left out.
 * keepSpecial: devices, pipes and sockets are kept, as failed items.
 */
function newWalk(keepSpecial) {
  return { found: [], keepSpecial, evidenceLeftOut: 0 };
}

/** The walk's documents, once it has told how many evidence files it left out. */
function walkEnded(walk) {
  tellEvidenceLeftOut(walk.evidenceLeftOut);
  return walk.found;
}

async function walkHostFolder(folder, walk, depth, below = '') {
  const { found } = walk;
  for (const entry of await listHostFolder(folder)) {
    // The host lists links without following them: none is a document of the folder.
    if (entry.link) continue;
    const inside = { ...hostDocument(entry), folder: below };
    if (!entry.folder && isEvidenceFileName(entry.name)) {
      walk.evidenceLeftOut += 1;
    } else if (entry.folder && depth < MAX_FOLDER_DEPTH) {
      try {
        await walkHostFolder(entry.handle, walk, depth + 1, below ? `${below}/${entry.name}` : entry.name);
      } catch {
        // A folder inside that cannot be listed (no permission, swapped for a link) ends as one
        // failed item: the host does not read a folder as a document. The rest is taken.
        found.push(inside);
      }
    } else if (!entry.special || walk.keepSpecial) {
      // A folder too deep, or an entry that cannot be read, ends as a failed item.
      found.push(inside);
    }
  }
}

/**
 * The documents of what the host handed over, each folder's documents walked by the host in its
 * place. Devices, pipes and sockets inside folders are left out unless keepSpecial (a drop shows
 * them, as failed items), and so are the program's evidence files inside folders, the walk telling
 * how many; a file handed over on its own is taken whatever it is. A folder the host cannot list
 * at all ends as one failed item.
 * @returns {Promise<HostDocument[]>}
 */
async function documentsOf(entries, keepSpecial) {
  const walk = newWalk(keepSpecial);
  for (const entry of entries) {
    if (entry.kind !== 'directory') {
      walk.found.push(hostDocument(entry));
      continue;
    }
    try {
      await walkHostFolder(entry.handle, walk, 1);
    } catch {
      walk.found.push(hostDocument(entry));
    }
  }
  return walkEnded(walk);
}

/**
 * Opens the host's folder dialog: the folder the user picks ({handle, name}), or null when the
 * dialog is cancelled. Rejects when the host cannot pick.
 */
export function chooseHostFolder() {
  return invokeHost('choose_folder', {});
}

/**
 * Opens the host's folder dialog: every document below the folder the user picks, walked by the
 * host, as for a drop; null when the dialog is cancelled. Rejects when the host cannot pick or
 * list (the page's own folder picker then serves).
 * @returns {Promise<HostDocument[]|null>}
 */
export async function chooseHostFolderDocuments() {
  const folder = await chooseHostFolder();
  if (folder === null) return null;
  const walk = newWalk(false);
  await walkHostFolder(folder.handle, walk, 1);
  return walkEnded(walk);
}

/**
 * The documents of the choice the host saw before the page did (the page's file and folder
 * inputs, a drop from the file manager), folders walked; null when the host holds none.
 * @returns {Promise<HostDocument[]|null>}
 */
export async function documentsOfHostChoice({ keepSpecial = false } = {}) {
  const entries = await takeHostChoice();
  return entries === null ? null : documentsOf(entries, keepSpecial);
}

/**
 * The entries of the choice the host saw before the page did, as the host recorded them
 * ({handle, name, kind, size, modified}), folders not walked; null when the host holds none.
 * Taking it empties the host's record: a later drop without paths must not find it.
 */
export function takeHostChoice() {
  return invokeHost('take_choice', {});
}
