// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { ProofFileStore } from '../../frontend/src/services/proof-file-store.js';

let clicks;
function recordClick(event) {
  const link = event.target;
  clicks.push({ href: link.href, download: link.download, inBody: document.body.contains(link) });
  event.preventDefault();
}

beforeEach(() => {
  clicks = [];
  document.addEventListener('click', recordClick);
  vi.useFakeTimers();
  vi.spyOn(URL, 'revokeObjectURL');
});

afterEach(() => {
  document.removeEventListener('click', recordClick);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A register that records what it is asked to keep, or refuses everything.
function keptIn(kept, refusal = null) {
  return {
    keep: async (entry) => {
      if (refusal) throw refusal;
      kept.push(entry);
    },
  };
}

describe('ProofFileStore', () => {
  it.each([
    ['contratto.pdf', 'contratto.pdf.ots'],
    ['relazione.v2.docx', 'relazione.v2.docx.ots'],
    ['senza estensione', 'senza estensione.ots'],
  ])('saves the proof of %s as %s through a blob download link', async (documentName, proofName) => {
    const store = new ProofFileStore(keptIn([]));
    const proof = new Blob([Uint8Array.of(1, 2, 3)], { type: 'application/octet-stream' });
    await store.saveCoLocatedOts(new File(['x'], documentName), proof);

    expect(clicks).toEqual([{ href: expect.stringMatching(/^blob:/), download: proofName, inBody: true }]);
    expect(document.body.querySelectorAll('a')).toHaveLength(0);
  });

  it('releases the object address 1000 ms after the click, not before', async () => {
    await new ProofFileStore().saveBlobToUserLocation('x_Certificato.pdf', new Blob(['%PDF']));
    const address = clicks[0].href;

    vi.advanceTimersByTime(999);
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(address);
  });

  it('starts two downloads when two proofs share a name', async () => {
    const store = new ProofFileStore();
    await store.saveBlobToUserLocation('a.pdf.ots', new Blob(['1']));
    await store.saveBlobToUserLocation('a.pdf.ots', new Blob(['2']));
    expect(clicks.map((click) => click.download)).toEqual(['a.pdf.ots', 'a.pdf.ots']);
    expect(clicks[0].href).not.toBe(clicks[1].href);
  });

  it('keeps every proof it saves in the register, named after its document', async () => {
    const kept = [];
    await new ProofFileStore(keptIn(kept)).saveCoLocatedOts(new File(['x'], 'atto.pdf'), new Blob([Uint8Array.of(7, 8)]));
    expect(kept).toEqual([{ proof: Uint8Array.of(7, 8), recordId: null, fileName: 'atto.pdf' }]);
    expect(clicks.map((click) => click.download)).toEqual(['atto.pdf.ots']);
  });

  it('still saves the proof when the register refuses it, and says why in the log', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await new ProofFileStore(keptIn([], new Error('archivio pieno'))).saveProof('b.pdf.ots', new Blob(['x']), 7);
    expect(clicks.map((click) => click.download)).toEqual(['b.pdf.ots']);
    expect(warn).toHaveBeenCalledWith('Prova b.pdf.ots non conservata nel registro delle prove:', new Error('archivio pieno'));
  });
});
