// A chosen folder walked through the host's listings: every file below it with its path from the
// folder, what is no document left out of a pick, what cannot be listed kept as a failed item.
import { afterEach, describe, expect, it } from 'vitest';
import { chooseHostFolder, filesOfHostFolder } from '../../frontend/src/services/folder-listing.js';

const file = (name, size = 1) => ({ name, kind: 'file', size, modified: 1700000000000 });
const folder = (name) => ({ name, kind: 'directory', size: null, modified: null });

/** A host whose folders are the table's; a folder missing from it cannot be listed. */
function listingHost(folders, { picked = '/casa/Pratica' } = {}) {
  globalThis.qvHost = {
    async invoke(command, args) {
      if (command === 'choose_folder') return picked;
      if (command !== 'list_folder') throw `Command ${command} not found`;
      if (!(args.folderPath in folders)) throw { code: 'not-chosen', message: `Cartella non scelta in questa finestra: ${args.folderPath}` };
      return folders[args.folderPath];
    },
  };
}

afterEach(() => { delete globalThis.qvHost; });

const FOLDERS = {
  '/casa/Pratica': [file('atto.pdf', 5), folder('Allegati'), { name: 'tubo', kind: 'other', size: 0, modified: 1 }, folder('Fuori')],
  '/casa/Pratica/Allegati': [file('perizia.pdf'), folder('Foto')],
  '/casa/Pratica/Allegati/Foto': [file('rilievo 1.jpg')],
  // "Fuori" is a link leading out of the chosen folder: the host refuses to list it.
};

describe('a folder walked by the host', () => {
  it('gives every file below it with its path, a folder it cannot list as one failed item', async () => {
    listingHost(FOLDERS);
    const found = await filesOfHostFolder('/casa/Pratica', 'Pratica');
    expect(found.map((f) => f.relativePath)).toEqual([
      'Pratica/atto.pdf', 'Pratica/Allegati/perizia.pdf', 'Pratica/Allegati/Foto/rilievo 1.jpg', 'Pratica/Fuori',
    ]);
    expect(found[0].file).toEqual({ name: 'atto.pdf', size: 5, lastModified: 1700000000000 });
    expect(found[3].file).toEqual({ name: 'Fuori', size: 0, lastModified: 0 });
  });

  // The host lists a link as a link, wherever it leads (back up, out, to a file).
  it.each([true, false])('takes no link, for a drop as for a pick (keepSpecial %s)', async (keepSpecial) => {
    const link = (name) => ({ name, kind: 'link', size: null, modified: 1 });
    listingHost({
      '/casa/Pratica': [file('atto.pdf'), link('su'), folder('Allegati'), link('copia.pdf')],
      '/casa/Pratica/Allegati': [link('indietro'), file('perizia.pdf')],
      // What a walk through the links would have listed.
      '/casa/Pratica/su': FOLDERS['/casa/Pratica'],
      '/casa/Pratica/Allegati/indietro': FOLDERS['/casa/Pratica'],
    });
    const found = await filesOfHostFolder('/casa/Pratica', 'Pratica', { keepSpecial });
    expect(found.map((f) => f.relativePath)).toEqual(['Pratica/atto.pdf', 'Pratica/Allegati/perizia.pdf']);
  });

  it('keeps pipes and devices for a drop, which shows them as failed items', async () => {
    listingHost(FOLDERS);
    const found = await filesOfHostFolder('/casa/Pratica', 'Pratica', { keepSpecial: true });
    expect(found.map((f) => f.relativePath)).toContain('Pratica/tubo');
  });

  it('rejects when the chosen folder itself cannot be listed', async () => {
    listingHost({});
    await expect(filesOfHostFolder('/casa/Pratica', 'Pratica')).rejects.toMatchObject({ code: 'not-chosen', message: 'Cartella non scelta in questa finestra: /casa/Pratica' });
  });

  it.each([
    ['a folder picked in the dialog', '/casa/Pratica', { files: 4, first: 'Pratica/atto.pdf' }],
    ['the dialog cancelled', null, null],
  ])('chooseHostFolder: %s', async (_, picked, expected) => {
    listingHost(FOLDERS, { picked });
    const chosen = await chooseHostFolder();
    if (expected === null) expect(chosen).toBeNull();
    else {
      expect(chosen.files).toHaveLength(expected.files);
      expect(chosen.relativePaths[0]).toBe(expected.first);
    }
  });
});
