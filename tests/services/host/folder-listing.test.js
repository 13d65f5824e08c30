// What the host hands over, walked through its listings by handle: every document below a chosen
// folder, what is no document left out of a pick, what cannot be listed kept as a failed item.
import { afterEach, describe, expect, it } from 'vitest';
import { chooseHostFolderDocuments, documentsOfHostChoice } from '../../../frontend/src/services/host/folder-listing.js';
import { onEvidenceLeftOut, withoutFolderEvidence } from '../../../frontend/src/services/host/evidence-files.js';

const file = (name, size = 1) => ({ name, kind: 'file', size, modified: 1700000000000 });
const folder = (name) => ({ name, kind: 'directory', size: null, modified: null });

/**
 * A host whose folders are the table's, each entry's handle its path; a folder missing from the
 * table cannot be listed.
 */
function listingHost(folders, { picked = { handle: '/casa/Pratica', name: 'Pratica' }, choice = null } = {}) {
  const withHandles = (at, entries) => entries.map((entry) => ({ ...entry, handle: `${at}/${entry.name}` }));
  globalThis.qvHost = {
    async invoke(command, args) {
      if (command === 'choose_folder') return picked;
      if (command === 'take_choice') return choice;
      if (command !== 'list_folder') throw `Command ${command} not found`;
      if (!(args.folder in folders)) throw { code: 'not-chosen', message: `Cartella non scelta in questa finestra: ${args.folder}` };
      return withHandles(args.folder, folders[args.folder]);
    },
  };
}

afterEach(() => { delete globalThis.qvHost; });

const FOLDERS = {
  '/casa/Pratica': [file('atto.pdf', 5), folder('Allegati'), { name: 'tubo', kind: 'other', size: 0, modified: 1 }, folder('Fuori')],
  '/casa/Pratica/Allegati': [file('perizia.pdf'), folder('Foto')],
  '/casa/Pratica/Allegati/Foto': [file('rilievo 1.jpg')],
  // "Fuori" was swapped for a link since the listing: the host refuses to list it.
};

describe('a folder walked by the host', () => {
  it('gives every document below it by its handle, a folder it cannot list as one failed item', async () => {
    listingHost(FOLDERS);
    const found = await chooseHostFolderDocuments();
    expect(found.map((d) => d.handle)).toEqual([
      '/casa/Pratica/atto.pdf', '/casa/Pratica/Allegati/perizia.pdf', '/casa/Pratica/Allegati/Foto/rilievo 1.jpg',
      '/casa/Pratica/Fuori',
    ]);
    expect(found[0]).toEqual({
      handle: '/casa/Pratica/atto.pdf', name: 'atto.pdf', size: 5, lastModified: 1700000000000, folder: '',
    });
    // Each document knows the folders between the picked one and itself, for its row in the queue.
    expect(found.map((d) => d.folder)).toEqual(['', 'Allegati', 'Allegati/Foto', '']);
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
    }, { choice: [{ ...folder('Pratica'), handle: '/casa/Pratica' }] });
    const found = await documentsOfHostChoice({ keepSpecial });
    expect(found.map((d) => d.name)).toEqual(['atto.pdf', 'perizia.pdf']);
  });

  it.each([
    ['a pick leaves pipes and devices out', false, ['atto.pdf', 'perizia.pdf', 'rilievo 1.jpg', 'Fuori']],
    ['a drop shows them, as failed items', true, ['atto.pdf', 'perizia.pdf', 'rilievo 1.jpg', 'tubo', 'Fuori']],
  ])('%s', async (_, keepSpecial, names) => {
    listingHost(FOLDERS, { choice: [{ ...folder('Pratica'), handle: '/casa/Pratica' }] });
    expect((await documentsOfHostChoice({ keepSpecial })).map((d) => d.name)).toEqual(names);
  });

  it('rejects a folder pick when the picked folder itself cannot be listed', async () => {
    listingHost({});
    await expect(chooseHostFolderDocuments()).rejects.toMatchObject({ code: 'not-chosen', message: 'Cartella non scelta in questa finestra: /casa/Pratica' });
  });

  it('answers null for a folder dialog cancelled', async () => {
    listingHost(FOLDERS, { picked: null });
    expect(await chooseHostFolderDocuments()).toBeNull();
  });
});

describe('the choice the host saw first', () => {
  it('gives the chosen files and the documents of the chosen folders in the order chosen', async () => {
    const chosenFile = { ...file('lettera.pdf', 3), handle: 'd1' };
    listingHost(FOLDERS, {
      choice: [chosenFile, { ...folder('Pratica'), handle: '/casa/Pratica' }, { ...folder('Sparita'), handle: 'd9' }],
    });
    const found = await documentsOfHostChoice();
    expect(found.map((d) => d.handle)).toEqual([
      'd1', '/casa/Pratica/atto.pdf', '/casa/Pratica/Allegati/perizia.pdf', '/casa/Pratica/Allegati/Foto/rilievo 1.jpg',
      '/casa/Pratica/Fuori', 'd9',
    ]);
    // A file chosen by itself is inside no chosen folder.
    expect(found[0]).toEqual({
      handle: 'd1', name: 'lettera.pdf', size: 3, lastModified: 1700000000000,
    });
    expect(found.map((d) => d.folder)).toEqual([undefined, '', 'Allegati', 'Allegati/Foto', '', undefined]);
  });

  it('answers null when the host holds no choice', async () => {
    listingHost(FOLDERS);
    expect(await documentsOfHostChoice()).toBeNull();
  });
});

// The program's own proofs and tokens inside a folder prove its documents and are none: a walk
// leaves them out and tells how many; a file handed over on its own is taken whatever it is.
describe('evidence files', () => {
  const told = [];
  onEvidenceLeftOut((count) => told.push(count));
  afterEach(() => { told.length = 0; });

  const PRACTICE = {
    '/casa/Pratica': [file('atto.pdf'), file('atto.pdf.ots'), file('atto.pdf.tsr'), file('atto.pdf.tsr.ots'), folder('Marche')],
    '/casa/Pratica/Marche': [file('PERIZIA.PDF.OTS'), file('perizia.pdf'), file('bozza.tst'), file('note.ots.txt'), folder('vuota.ots')],
    '/casa/Pratica/Marche/vuota.ots': [file('dentro.pdf')],
  };

  it('leaves them out of a folder picked in the host\'s dialog, whatever their case, and tells how many', async () => {
    listingHost(PRACTICE);
    expect((await chooseHostFolderDocuments()).map((d) => d.name)).toEqual(['atto.pdf', 'perizia.pdf', 'note.ots.txt', 'dentro.pdf']);
    expect(told).toEqual([5]);
  });

  it('leaves them out of a dropped folder, takes one dropped on its own, and tells once for the whole drop', async () => {
    listingHost(PRACTICE, {
      choice: [{ ...file('ricevuta.pdf.ots'), handle: '/casa/ricevuta.pdf.ots' }, { ...folder('Marche'), handle: '/casa/Pratica/Marche' },
        { ...folder('Pratica'), handle: '/casa/Pratica' }],
    });
    const found = await documentsOfHostChoice({ keepSpecial: true });
    expect(found.map((d) => d.name)).toEqual(['ricevuta.pdf.ots', 'perizia.pdf', 'note.ots.txt', 'dentro.pdf',
      'atto.pdf', 'perizia.pdf', 'note.ots.txt', 'dentro.pdf']);
    expect(told).toEqual([7]);
  });

  it('tells nothing when a walk left none out', async () => {
    listingHost(FOLDERS);
    await chooseHostFolderDocuments();
    expect(told).toEqual([]);
  });

  it('leaves them out of the page\'s folder pick, not out of files picked one by one', () => {
    const picked = (name, webkitRelativePath = '') => ({ name, webkitRelativePath });
    expect(withoutFolderEvidence([picked('atto.pdf'), picked('atto.pdf.ots')]).map((f) => f.name)).toEqual(['atto.pdf', 'atto.pdf.ots']);
    expect(told).toEqual([]);
    const kept = withoutFolderEvidence([picked('atto.pdf', 'Pratica/atto.pdf'), picked('atto.pdf.TSR', 'Pratica/atto.pdf.TSR')]);
    expect(kept.map((f) => f.name)).toEqual(['atto.pdf']);
    expect(told).toEqual([1]);
  });
});
