// Folders granted to the explorer, listed by the desktop host: names, kinds, sizes and dates
// of a whole folder in one answer, where reading them through the directory handles costs a
// round trip per file.
import { hostAvailable, invokeHost } from './bridge.js';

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
    name, folder: kind === 'directory', size, modified, handle: null,
  }));
}
