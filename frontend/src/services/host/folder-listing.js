// What the user chose in the window, as the desktop host hands it over: each document and folder by
// the opaque handle the host gave it, never by a path or a name. The explorer's folders are listed
// by the host: names, kinds, sizes and dates of a whole folder in one answer, where reading them
// through the directory handles costs a round trip per file, and a picked folder's File objects
// cost the browser seconds to make. A folder taken whole into the notarize queue is walked by the
// host itself, with the fingerprints of its documents (host-fingerprints.js).
import { invokeHost } from './bridge.js';
import { walkHostChoice } from './host-fingerprints.js';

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
 * Opens the host's folder dialog: the folder the user picks ({handle, name}), or null when the
 * dialog is cancelled. Rejects when the host cannot pick.
 */
export function chooseHostFolder() {
  return invokeHost('choose_folder', {});
}

/**
 * Opens the host's folder dialog: every document below the folder the user picks, walked and
 * fingerprinted by the host (walkHostChoice); null when the dialog is cancelled. Rejects when the
 * host cannot pick or walk (the page's own folder picker then serves).
 */
export async function walkChosenHostFolder() {
  const folder = await chooseHostFolder();
  return folder === null ? null : walkHostChoice([folder.handle], false);
}

/**
 * The documents of the choice the host saw before the page did (the page's file and folder
 * inputs, a drop from the file manager), folders walked and every document fingerprinted by the
 * host (walkHostChoice); null when the host holds none.
 */
export async function walkHostChoiceTaken({ keepSpecial = false } = {}) {
  const entries = await takeHostChoice();
  return entries === null ? null : walkHostChoice(entries.map((entry) => entry.handle), keepSpecial);
}

/**
 * The entries of the choice the host saw before the page did, as the host recorded them
 * ({handle, name, kind, size, modified}), folders not walked; null when the host holds none.
 * Given `names` in the host's text (a name the host gave as it came, a File's through
 * hostTextOf), only the entries of those names get a handle and are answered: the host keeps
 * every handle for the page's life. Taking it empties the host's record, the entries not asked
 * for too: a later drop without paths must not find it.
 */
export function takeHostChoice(names) {
  return invokeHost('take_choice', names === undefined ? {} : { names });
}
