// What the user chose in the window, as the desktop host hands it over: each document and folder by
// the opaque handle the host gave it, never by a path or a name. Folders are listed by the host:
// names, kinds, sizes and dates of a whole folder in one answer, where reading them through the
// directory handles costs a round trip per file, and a picked folder's File objects cost the
// browser seconds to make.
import { invokeHost } from './bridge.js';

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

async function walkHostFolder(folder, found, options, depth, below = '') {
  for (const entry of await listHostFolder(folder)) {
    // The host lists links without following them: none is a document of the folder.
    if (entry.link) continue;
    const inside = { ...hostDocument(entry), folder: below };
    if (entry.folder && depth < MAX_FOLDER_DEPTH) {
      try {
        await walkHostFolder(entry.handle, found, options, depth + 1, below ? `${below}/${entry.name}` : entry.name);
      } catch {
        // A folder inside that cannot be listed (no permission, swapped for a link) ends as one
        // failed item: the host does not read a folder as a document. The rest is taken.
        found.push(inside);
      }
    } else if (!entry.special || options.keepSpecial) {
      // A folder too deep, or an entry that cannot be read, ends as a failed item.
      found.push(inside);
    }
  }
}

/**
 * The documents of what the host handed over, each folder's documents walked by the host in its
 * place. Devices, pipes and sockets inside folders are left out unless keepSpecial (a drop shows
 * them, as failed items). A folder the host cannot list at all ends as one failed item.
 * @returns {Promise<HostDocument[]>}
 */
async function documentsOf(entries, options) {
  const found = [];
  for (const entry of entries) {
    if (entry.kind !== 'directory') {
      found.push(hostDocument(entry));
      continue;
    }
    try {
      await walkHostFolder(entry.handle, found, options, 1);
    } catch {
      found.push(hostDocument(entry));
    }
  }
  return found;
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
  const found = [];
  await walkHostFolder(folder.handle, found, { keepSpecial: false }, 1);
  return found;
}

/**
 * The documents of the choice the host saw before the page did (the page's file and folder
 * inputs, a drop from the file manager), folders walked; null when the host holds none.
 * @returns {Promise<HostDocument[]|null>}
 */
export async function documentsOfHostChoice({ keepSpecial = false } = {}) {
  const entries = await invokeHost('take_choice', {});
  return entries === null ? null : documentsOf(entries, { keepSpecial });
}
