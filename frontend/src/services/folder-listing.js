// Folders chosen in the window, listed by the desktop host: names, kinds, sizes and dates of a
// whole folder in one answer, where reading them through the directory handles costs a round
// trip per file, and a picked folder's File objects cost the browser seconds to make.
import { hostAvailable, invokeHost } from './bridge.js';

// Deeper than any practice's folders: a walk stops there, the folder left as one failed item.
export const MAX_FOLDER_DEPTH = 64;

/**
 * The host's path of the folder chosen last in this window under `name` (the name of the
 * directory handle the picker gave), or null where the host cannot tell.
 */
export async function chosenFolderPath(name) {
  if (!hostAvailable()) return null;
  try {
    return await invokeHost('chosen_folder_path', { name });
  } catch {
    return null;
  }
}

/**
 * The entries of a folder chosen in this window (or inside one), in the shape the explorer
 * keeps; rejects with the host's text when it cannot or may not list the folder.
 */
export async function listHostFolder(folderPath) {
  const listed = await invokeHost('list_folder', { folderPath });
  return listed.map(({ name, kind, size, modified }) => ({
    name, folder: kind === 'directory', special: kind === 'other', link: kind === 'link', size, modified, handle: null,
  }));
}

/** A file known only by the host's listing: what the host needs to find it, no bytes. */
export function listedFile(name, size, modified) {
  return { name, size: size ?? 0, lastModified: modified ?? 0 };
}

async function walkHostFolder(folderPath, prefix, found, options, depth) {
  for (const entry of await listHostFolder(folderPath)) {
    // The host lists links without following them: none is a document of the folder.
    if (entry.link) continue;
    const relativePath = `${prefix}/${entry.name}`;
    if (entry.folder && depth < MAX_FOLDER_DEPTH) {
      try {
        await walkHostFolder(`${folderPath}/${entry.name}`, relativePath, found, options, depth + 1);
      } catch {
        // A folder inside that cannot be listed (no permission, a link leading out of the chosen
        // folder) ends as one failed item; the rest is taken.
        found.push({ file: listedFile(entry.name), relativePath });
      }
    } else if (!entry.special || options.keepSpecial) {
      // A folder too deep, or an entry that cannot be read, ends as a failed item.
      found.push({ file: listedFile(entry.name, entry.size, entry.modified), relativePath });
    }
  }
}

/**
 * Every file below a folder chosen in this window, walked by the host, each with its path from
 * the folder ("Pratica/Allegati/perizia.pdf"). Devices, pipes and sockets are left out unless
 * keepSpecial (a drop shows them, as failed items). Rejects when the host cannot list the folder
 * itself.
 * @returns {Promise<Array<{file: {name, size, lastModified}, relativePath: string}>>}
 */
export async function filesOfHostFolder(folderPath, name, { keepSpecial = false } = {}) {
  const found = [];
  await walkHostFolder(folderPath, name, found, { keepSpecial }, 1);
  return found;
}

/**
 * Opens the host's folder dialog: every file below the folder the user picks, walked by the
 * host, as for a drop; null when the dialog is cancelled. Rejects when the host cannot pick or
 * list (the page's own folder picker then serves).
 */
export async function chooseHostFolder() {
  const folderPath = await invokeHost('choose_folder', {});
  if (folderPath === null) return null;
  const name = folderPath.slice(folderPath.lastIndexOf('/') + 1);
  const found = await filesOfHostFolder(folderPath, name);
  return { files: found.map((f) => f.file), relativePaths: found.map((f) => f.relativePath) };
}
