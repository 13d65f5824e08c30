// The verify screen in Chromium against the stand-in: the card's found, not-found and error
// outcomes, drops of several files, proofs checked against the block source, and that a
// verification touches nothing else.
import { readFile } from 'node:fs/promises';
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';

import { hostFromStart, openPage, registerAccount } from './harness.js';
import {
  dropFiles, makeUnreadable, markRequests, notarizeDocument, notices, requestsTo, sha256Hex, signInWith, watchNotices,
  withRegister,
} from './batch-fixtures.js';
import { pythonDocumentProof, pythonReads, pythonSample } from '../services/ots-oracles.js';
import { calendarOps, detachedProof, pendingAttestation } from '../../dev-service/ots.js';
import { upgradeProof } from '../../frontend/src/services/proofs/ots-upgrade.js';
import { blockHeaderAt } from '../../frontend/src/services/proofs/block-source.js';
import {
  attestationsOf, parseDetachedProof, serializeDetachedProof,
} from '../../frontend/src/services/proofs/ots-codec.js';

const REGISTERED = 'perizia giurata, pagina unica';
const ANCHORED = 'atto notarile ancorato';
const UNKNOWN = 'documento mai registrato';

let ctx;
let token;

/** The text colour an element is drawn in, beside the colour the page's theme gives errors. */
const colours = (page, selector) => page.$eval(selector, (node) => {
  const probe = document.body.appendChild(document.createElement('span'));
  probe.style.color = 'var(--status-error)';
  const error = getComputedStyle(probe).color;
  probe.remove();
  return { shown: getComputedStyle(node).color, error };
});
const card = (page) => page.$eval('#verify-result-card', (c) => ({ shown: c.style.display, text: c.textContent }));

async function verifyByPicker(page, name, content, ...more) {
  const files = [[name, content], ...more].map(([n, c]) => ({ name: n, mimeType: 'application/octet-stream', buffer: Buffer.from(c) }));
  await page.setInputFiles('#verify-file-input', files);
}

async function waitForOutcome(page) {
  await page.waitForFunction(() => {
    const text = document.getElementById('verify-result-card').textContent;
    return text !== '' && !text.startsWith('Calcolo hash SHA-256 locale e verifica in corso...');
  });
  return card(page);
}

beforeAll(async () => {
  ctx = await openPage();
  token = await registerAccount(ctx.service.url, { email: 'verifica@example.it' });
  await notarizeDocument(ctx.service.url, token, 'perizia.pdf', REGISTERED);
  await ctx.dev.anchor(await notarizeDocument(ctx.service.url, token, 'atto.pdf', ANCHORED));
});
afterAll(async () => { await ctx?.close(); });
beforeEach(async () => {
  await ctx.dev.clearFaults();
  await signInWith(ctx, token);
  await ctx.page.click('.nav-item[data-tab="verify"]');
});

describe('verification outcomes', () => {
  it('keeps the card hidden until the first verification', async () => {
    expect(await card(ctx.page)).toEqual({ shown: 'none', text: '' });
  });

  it.each([
    ['a registered copy under another name', 'copia-perizia.pdf', REGISTERED, [
      '✅ Documento Autentico e Notarizzato!', 'Nome File: copia-perizia.pdf', `SHA-256: ${sha256Hex(REGISTERED)}`,
      'Stato Ancoraggio: 🟡 In corso di ancoraggio']],
    ['an anchored document', 'atto.pdf', ANCHORED, ['✅ Documento Autentico e Notarizzato!', 'Stato Ancoraggio: 🟢 Ancorato in Bitcoin Blockchain']],
    ['an unknown document', 'nuovo.pdf', UNKNOWN, ['⚠️ Nessun Riscontro Trovato',
      "L'hash SHA-256 calculated per nuovo.pdf non risulta registrato nei registri Quorvane.", sha256Hex(UNKNOWN)]],
  ])('shows %s', async (_, name, content, parts) => {
    const { page } = ctx;
    await verifyByPicker(page, name, content);
    const outcome = await waitForOutcome(page);
    expect(outcome.shown).toBe('block');
    for (const part of parts) expect(outcome.text).toContain(part);
    // The service's moment in the one date format of the window and the report.
    if (parts[0].startsWith('✅')) {
      expect(outcome.text).toMatch(/Data Notarizzazione: \d\d\/\d\d\/\d{4} \d\d:\d\d:\d\d \(ora italiana; \d\d\/\d\d\/\d{4} \d\d:\d\d:\d\d UTC\)/);
    }
  });

  it.each([
    ['the service message', '500-message', 'Errore durante la verifica: Errore simulato dal servizio di sviluppo.'],
    ['the client text when the service gives none', '500', 'Errore durante la verifica: Errore verifica hash'],
    ['the network failure', 'close', 'Errore durante la verifica: Failed to fetch'],
  ])('reports a failed lookup with %s', async (_, mode, text) => {
    const { page } = ctx;
    // Without a count: the browser retries a request whose reused connection was dropped.
    await ctx.dev.fault('POST /api/v1/verify-hash', mode);
    await verifyByPicker(page, 'perizia.pdf', REGISTERED);
    expect((await waitForOutcome(page)).text).toBe(text);
    const { shown, error } = await colours(page, '#verify-result-card > div');
    expect(shown).toBe(error);
  });

  it('reports a file that cannot be read', async () => {
    const { page } = ctx;
    await makeUnreadable(page, 'sparito');
    await dropFiles(page, '#verify-dropzone', [{ name: 'sparito.pdf', content: 'x' }]);
    expect((await waitForOutcome(page)).text).toBe('Errore durante la verifica: Impossibile leggere il file.');
  });

  it('shows "--" for a registration without a date', async () => {
    const { page } = ctx;
    await ctx.dev.answerWith('POST /api/v1/verify-hash', { status: 'success', data: { found: true, anchored: false } });
    await verifyByPicker(page, 'senza-data.pdf', 'qualunque');
    expect((await waitForOutcome(page)).text).toContain('Data Notarizzazione: --');
  });
});

describe('input', () => {
  it('verifies only the first file of a drop without a proof and clears the drag highlight', async () => {
    const { page } = ctx;
    markRequests(ctx);
    await dropFiles(page, '#verify-dropzone', [{ name: 'primo.pdf', content: UNKNOWN }, { name: 'perizia.pdf', content: REGISTERED }]);
    const outcome = await waitForOutcome(page);
    expect(outcome.text).toContain('⚠️ Nessun Riscontro Trovato');
    expect(outcome.text).toContain('primo.pdf');
    expect(await requestsTo(ctx, 'POST', '/api/v1/verify-hash')).toHaveLength(1);
    expect(await page.$eval('#verify-dropzone', (z) => z.classList.contains('drag-over'))).toBe(false);
  });

  it('opens the picker once from the zone and from its button', async () => {
    const { page } = ctx;
    const opened = await page.evaluate(() => {
      let count = 0;
      document.getElementById('verify-file-input').click = () => { count += 1; };
      document.querySelector('#verify-dropzone button').click();
      document.querySelector('#verify-dropzone .dropzone-title').click();
      return count;
    });
    expect(opened).toBe(2);
  });

  it('refreshes neither the credits nor the archive', async () => {
    const { page } = ctx;
    markRequests(ctx);
    await verifyByPicker(page, 'perizia.pdf', REGISTERED);
    await waitForOutcome(page);
    expect(await requestsTo(ctx, 'GET', '/api/v1/')).toEqual([]);
  });
});

describe('a document with its proof', () => {
  const calendar = (name) => `${ctx.service.url}/calendar/${name}`;

  // A client's pending proof of the content from one of the stand-in's calendars.
  async function pendingProof(content, name = 'a') {
    const digest = Buffer.from(sha256Hex(content), 'hex');
    const response = await fetch(`${calendar(name)}/digest`, { method: 'POST', body: Buffer.concat([Buffer.from([0]), digest]) });
    return detachedProof(digest, Buffer.concat([Buffer.from([0xf1, 0x01, 0x00]), Buffer.from(await response.arrayBuffer())]));
  }

  // A proof completed at the stand-in; `height()` gives its Bitcoin attestation another height.
  async function completedProof(content, height) {
    const proof = await pendingProof(content);
    const block = await ctx.dev.anchorCalendars();
    const headerAt = (at) => blockHeaderAt(at, `${ctx.service.url}/esplora/api`, 'stand-in');
    const parsed = parseDetachedProof((await upgradeProof(new Uint8Array(proof), [calendar('a')], headerAt)).bytes);
    for (const { attestation } of await attestationsOf(parsed.timestamp, parsed.digest)) {
      if (attestation.kind === 'bitcoin' && height) attestation.height = height();
    }
    return { bytes: Buffer.from(serializeDetachedProof(parsed)), block };
  }

  async function proofOutcome(page) {
    await page.waitForFunction(() => {
      const text = document.getElementById('verify-result-card').textContent;
      return text.includes('Prova') && !text.startsWith('Calcolo hash SHA-256 locale e verifica in corso...');
    }, null, { timeout: 30000 });
    return page.$eval('#verify-result-card', (c) => ({
      text: c.textContent, lines: Array.from(c.querySelectorAll('.proof-line'), (l) => l.textContent),
    }));
  }

  it('completes a pending proof, shows the block height and saves the completed proof with a notice', async () => {
    const { page } = ctx;
    await watchNotices(page);
    const content = 'contratto da completare';
    const proof = await pendingProof(content);
    const block = await ctx.dev.anchorCalendars();
    const download = page.waitForEvent('download');
    await verifyByPicker(page, 'contratto.pdf', content, ['contratto.pdf.ots', proof]);
    const outcome = await proofOutcome(page);
    expect(outcome.text).toContain('✅ Prova OpenTimestamps verificata su Bitcoin');
    expect(outcome.text).toContain('contratto.pdf: ✅ La prova si riferisce a questo documento');
    expect(outcome.lines.find((l) => l.startsWith('🟢'))).toMatch(
      new RegExp(`^🟢 Blocco Bitcoin n\\. ${block.block_height}: .* Il documento esisteva non più tardi del .+\\.$`));
    expect(outcome.text).toContain(`Indipendente dal servizio: ✅ Sì: intestazione del blocco verificata con una sola fonte dei blocchi (${ctx.service.url}/esplora/api)`);
    expect(outcome.text).toContain('⚠️ Nessun Riscontro Trovato');
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('contratto.pdf.ots');
    const reading = pythonReads(await readFile(await saved.path()));
    expect(reading.attestations).toContainEqual(expect.objectContaining({ kind: 'bitcoin', height: block.block_height }));
    expect((await notices(page)).map((n) => n.text)).toContain(
      "Prova completata con l'attestazione Bitcoin: contratto.pdf.ots salvata nella cartella Download.");
    const kept = await withRegister(page, (register, hash) => register.get(hash)
      .then((entry) => ({ state: entry.state, fileName: entry.fileName })), sha256Hex(content));
    expect(kept).toMatchObject({ state: 'bitcoin', fileName: 'contratto.pdf' });
  });

  // Inside the window the host saw the drop first and holds its paths: the page asks it for a
  // handle of the document only, through which the completed proof goes beside it, or, with the
  // proof alone or a document the handle cannot tell, where the host's journal last saw the
  // document's proof written.
  describe('inside the desktop host', () => {
    // The page asks at start whether it runs in the host: each test's page loads inside it.
    beforeAll(async () => { await hostFromStart(ctx.page, true); });
    afterAll(async () => { await hostFromStart(ctx.page, false); });

    const entry = (handle, name, kind = 'file') => ({
      handle, name, kind, size: 1, modified: 1,
    });
    it.each([
      ['the document dropped with it, by the handle the host gave for the drop', ['contratto.pdf'],
        [entry('maniglia-contratto', 'contratto.pdf'), entry('maniglia-prova', 'contratto.pdf.ots')],
        ['contratto.pdf'], { document: 'maniglia-contratto' }],
      ['the document dropped with a folder of its name, by the file\'s handle', ['contratto.pdf'],
        [entry('maniglia-cartella', 'contratto.pdf', 'directory'), entry('maniglia-contratto', 'contratto.pdf')],
        ['contratto.pdf'], { document: 'maniglia-contratto' }],
      ['the document the host\'s journal knows, when the proof comes alone', [],
        [entry('maniglia-prova', 'contratto.pdf.ots')], [], {}],
      ['the document the host\'s journal knows, when two folders gave documents of its name', ['contratto.pdf', 'contratto.pdf'],
        [entry('maniglia-rossi', 'contratto.pdf'), entry('maniglia-bianchi', 'contratto.pdf')], ['contratto.pdf'], {}],
      // The browser's name as the host reads the file's own bytes (U+10FFE9 is F4 8F BF A9 in UTF-8).
      ['a document whose name holds a character the host carries bytes in', ['c\u{10FFE9}.pdf'],
        [entry('maniglia-contratto', 'c\u{10fff4}\u{10ff8f}\u{10ffbf}\u{10ffa9}.pdf')],
        ['c\u{10fff4}\u{10ff8f}\u{10ffbf}\u{10ffa9}.pdf'], { document: 'maniglia-contratto' }],
    ])('puts the completed proof beside %s', async (_, documents, choice, namesAsked, target) => {
      const { page } = ctx;
      await watchNotices(page);
      const content = `contratto accanto: ${documents.join()}`;
      const proof = await pendingProof(content);
      const block = await ctx.dev.anchorCalendars();
      await page.evaluate((recorded) => {
        window.hostCalls = [];
        window.qvHost = {
          async invoke(command, args) {
            window.hostCalls.push([command, args]);
            if (command === 'take_choice') return recorded.filter((e) => args.names === undefined || args.names.includes(e.name));
            if (command === 'save_evidence_beside') {
              return { number: 0, files: [{ kind: '.ots', fileName: 'contratto.pdf.ots', outcome: 'replaced' }], movedAside: [] };
            }
            throw { code: 'unexpected', message: `comando inatteso: ${command}` };
          },
        };
      }, choice);
      await dropFiles(page, '#verify-dropzone', [
        ...documents.map((name) => ({ name, content })), { name: 'contratto.pdf.ots', content: proof },
      ]);
      await expect.poll(() => notices(page), { timeout: 30000 }).toEqual([
        { className: 'toast info', text: 'Prova aggiornata accanto al documento: contratto.pdf.ots' }]);
      const calls = await page.evaluate(() => window.hostCalls);
      expect(calls.map(([command]) => command)).toEqual(['take_choice', 'save_evidence_beside']);
      expect(calls[0][1]).toStrictEqual({ names: namesAsked });
      const { files, ...rest } = calls[1][1];
      expect(rest).toEqual({ ...target, fingerprint: sha256Hex(content) });
      expect(files.map((f) => f.kind)).toEqual(['.ots']);
      // The pending attestation the proof beside the document held is kept, the Bitcoin one added.
      const written = pythonReads(Buffer.from(files[0].bytes, 'hex'));
      expect(written.digest).toBe(sha256Hex(content));
      expect(written.attestations).toEqual(expect.arrayContaining([
        expect.objectContaining({ kind: 'pending', uri: calendar('a') }),
        expect.objectContaining({ kind: 'bitcoin', height: block.block_height }),
      ]));
    });
  });

  // Completing, keeping and checking the proof all look at its block: one check asks the block
  // source about it once.
  it('asks the block source once for the block of an attested proof', async () => {
    const { page } = ctx;
    const content = 'atto già ancorato, una sola richiesta';
    const { bytes, block } = await completedProof(content);
    markRequests(ctx);
    await verifyByPicker(page, 'ancorato.pdf', content, ['ancorato.pdf.ots', bytes]);
    expect((await proofOutcome(page)).text).toContain('✅ Prova OpenTimestamps verificata su Bitcoin');
    // The register keeps the proof after the card is drawn; its lookups are asked by then or never.
    await expect.poll(() => withRegister(page, (register, hash) => register.get(hash).then((entry) => entry?.state), sha256Hex(content)))
      .toBe('bitcoin');
    const asked = [...await requestsTo(ctx, 'GET', '/esplora/api/block-height/'), ...await requestsTo(ctx, 'GET', '/esplora/api/block/')];
    expect(asked.map(({ path }) => path)).toEqual([`/esplora/api/block-height/${block.block_height}`, expect.stringMatching(/^\/esplora\/api\/block\/[0-9a-f]{64}\/header$/)]);
  });

  it.each([
    ['pending only', async (content) => pendingProof(content, 'b'), null,
      ['🟡 Prova OpenTimestamps in attesa di conferma', '⏳ In attesa presso il calendario CAL_B', 'Indipendente dal servizio: No']],
    ['a calendar that answers junk', async (content) => pendingProof(content, 'c'), ['GET /calendar/c/timestamp/:commitment', 'html'],
      ['🟡 Prova OpenTimestamps in attesa di conferma', 'ha risposto con dati non validi: la prova resta in attesa.']],
    ['another block\'s header', async (content) => {
      await pendingProof('un altro documento');
      const other = await ctx.dev.anchorCalendars();
      return (await completedProof(content, () => other.block_height)).bytes;
    }, null, ['❌ Prova OpenTimestamps non valida', "l'intestazione del blocco non corrisponde alla prova."]],
    // The calendar answers junk: an unconfirmed attestation leaves its proof to be completed again.
    ['an unknown block', async (content) => (await completedProof(content, () => 42)).bytes, ['GET /calendar/a/timestamp/:commitment', 'html'],
      ['🟡 Prova OpenTimestamps non verificata', '⚠️ Blocco Bitcoin n. 42: blocco sconosciuto alla fonte dei blocchi.']],
    ['a calendar outside the configured list', async (content) => {
      const digest = Buffer.from(sha256Hex(content), 'hex');
      const stamp = calendarOps(Buffer.concat([Buffer.from([0]), digest]), Buffer.alloc(32)).ops;
      return detachedProof(digest, Buffer.concat([Buffer.from([0xf1, 0x01, 0x00]), stamp, pendingAttestation('http://127.0.0.1:1/calendar/altro')]));
    }, null, ['⏳ In attesa presso il calendario http://127.0.0.1:1/calendar/altro',
      '⚠️ Calendario http://127.0.0.1:1/calendar/altro non compreso tra quelli configurati: non contattato.']],
    ['an unknown attestation type', async (content) => pythonSample(sha256Hex(content)), null,
      ['❔ Attestazione di tipo sconosciuto (0102030405060708): non verificata.', 'Blocco Bitcoin n. 123456: blocco sconosciuto']],
    ['the block source down', async (content) => (await completedProof(content)).bytes, ['GET /esplora/api/block-height/:height', 'close'],
      ['🟡 Prova OpenTimestamps non verificata', 'fonte dei blocchi non raggiungibile, attestazione non verificata.', 'Indipendente dal servizio: No']],
  ])('tells %s plainly', async (_, makeProof, fault, parts) => {
    const { page } = ctx;
    const content = `documento: ${_}`;
    const proof = await makeProof(content);
    if (fault) await ctx.dev.fault(...fault);
    await verifyByPicker(page, 'doc.pdf', content, ['doc.pdf.ots', proof]);
    const outcome = await proofOutcome(page);
    for (const part of parts) expect(outcome.text).toContain(part.replace('CAL_B', calendar('b')));
  });

  it.each([
    ['a different document', (proof) => proof, 'altro.pdf', '❌ La prova non riguarda questo documento'],
    ['a damaged proof', (proof) => proof.subarray(0, 70), 'doc.pdf', '❌ Prova .ots non leggibile'],
  ])('shows %s in a red card, the lookup still below', async (_, damage, documentName, title) => {
    const { page } = ctx;
    const proof = await pendingProof('il documento giusto');
    await verifyByPicker(page, documentName, 'un altro documento', ['doc.pdf.ots', damage(proof)]);
    const outcome = await proofOutcome(page);
    expect(outcome.text).toContain(title);
    expect(outcome.text).toContain('⚠️ Nessun Riscontro Trovato');
    const { shown, error } = await colours(page, '#verify-result-card > div > div');
    expect(shown).toBe(error);
  });

  it('checks a proof alone and looks its fingerprint up at the service', async () => {
    const { page } = ctx;
    const proof = await pendingProof(REGISTERED);
    await dropFiles(page, '#verify-dropzone', [{ name: 'perizia.pdf.ots', content: proof }]);
    const outcome = await proofOutcome(page);
    expect(outcome.text).toContain('Documento: non fornito: verificata la sola prova');
    expect(outcome.text).toContain('✅ Documento Autentico e Notarizzato!');
    expect(outcome.text).toContain('Nome File: perizia.pdf');
  });

  it.each([
    ['sha1', 'SHA-1 nella prova:', true],
    ['ripemd160', 'RIPEMD-160 nella prova:', false],
  ])('checks a proof made with %s against the document hashed the same way', async (algorithm, label, weak) => {
    const content = `documento con impronta ${algorithm}`;
    await verifyByPicker(ctx.page, 'doc.pdf', content, ['doc.pdf.ots', pythonDocumentProof(algorithm, Buffer.from(content))]);
    const outcome = await proofOutcome(ctx.page);
    expect(outcome.text).toContain('doc.pdf: ✅ La prova si riferisce a questo documento');
    expect(outcome.text).toContain(label);
    expect(outcome.text.includes('La prova usa SHA-1, un algoritmo di impronta debole')).toBe(weak);
  });
});

describe('a document with its RFC 3161 token', () => {
  const FIELDS = {
    time: Date.UTC(2026, 11, 17, 8, 30, 15), tsa: 'CN=TSA <b>dello</b> studio', serial: '7a01', policy: '1.2.3.4.1', hashAlgorithm: 'SHA-256',
    anchor: { subject: 'CN=CA <i>dello</i> studio', fingerprint: 'ab'.repeat(32), origin: 'firm' },
  };

  // A host whose only answer is the token check's: `answer` resolves, or is refused as the host
  // refuses, with {code, message}; the page fingerprints the documents itself. Keeps what the
  // check was asked.
  // `certificate`: what the dialog for the authority's certificate answers; with one given, the
  // check answers `fields`.
  const hostCheckingTokens = (page, answer) => page.evaluate((given) => {
    window.tokenChecks = [];
    window.qvHost = {
      async invoke(command, args) {
        if (command === 'choose_authority_certificate' && given.certificate !== undefined) return given.certificate;
        if (command !== 'check_timestamp_reply') throw { code: 'unexpected', message: `comando inatteso: ${command}` };
        window.tokenChecks.push(args);
        if (args.certificates) return given.fields;
        if (given.failure) throw given.failure;
        return given.fields;
      },
    };
  }, answer);

  async function tokenOutcome(page) {
    await page.waitForFunction(() => {
      const text = document.getElementById('verify-result-card').textContent;
      return text !== '' && !text.startsWith('Calcolo hash SHA-256 locale e verifica in corso...');
    }, null, { timeout: 30000 });
    return page.$eval('#verify-result-card', (c) => ({ text: c.innerText, reportButton: Boolean(c.querySelector('.report-button')) }));
  }

  it('says outside the desktop application that the token cannot be checked here, and still looks the document up', async () => {
    await dropFiles(ctx.page, '#verify-dropzone', [{ name: 'perizia.pdf', content: REGISTERED }, { name: 'perizia.pdf.tsr', content: 'marca' }]);
    const outcome = await tokenOutcome(ctx.page);
    expect(outcome.text).toContain('🟡 Marca temporale RFC 3161 non verificata');
    expect(outcome.text).toContain("La marca temporale si può verificare solo nell'applicazione desktop.");
    expect(outcome.text).toContain('✅ Documento Autentico e Notarizzato!');
    expect(outcome.reportButton).toBe(false);
  });

  describe('inside the desktop host', () => {
    // The page asks at start whether it runs in the host: each test's page loads inside it.
    beforeAll(async () => { await hostFromStart(ctx.page, true); });
    afterAll(async () => { await hostFromStart(ctx.page, false); });

    it.each([
      ['the facts of a token the host found good', { fields: { ...FIELDS, caFile: '/etc/tsa/ca.pem' } }, [
        '✅ Marca temporale RFC 3161 valida', 'Marca temporale: perizia.pdf.tst', 'Autorità di marcatura temporale: CN=TSA <b>dello</b> studio',
        'Numero di serie: 7a01', 'Politica: 1.2.3.4.1', "Algoritmo dell'impronta: SHA-256",
        'Certificato di fiducia raggiunto: CN=CA <i>dello</i> studio (certificato dello studio)',
        `SHA-256 del certificato di fiducia: ${'ab'.repeat(32)}`, '✅ Firma, impronta e catena dei certificati verificate']],
      ['the reason the host refused a token', { failure: { code: 'other-document', message: 'La marca temporale non riguarda questo documento.' } }, [
        '❌ Marca temporale RFC 3161 non valida', 'La marca temporale non riguarda questo documento.']],
    ])('pairs the token with the document named like it and shows %s', async (_, answer, lines) => {
      const { page } = ctx;
      await hostCheckingTokens(page, answer);
      await dropFiles(page, '#verify-dropzone', [
        { name: 'altro.pdf', content: UNKNOWN }, { name: 'perizia.pdf.tst', content: 'marca' }, { name: 'perizia.pdf', content: REGISTERED },
      ]);
      const outcome = await tokenOutcome(page);
      for (const line of lines) expect(outcome.text).toContain(line);
      expect(await page.evaluate(() => window.tokenChecks)).toEqual([{ reply: Buffer.from('marca').toString('base64'), fingerprint: sha256Hex(REGISTERED) }]);
      expect(outcome.text).toContain('✅ Documento Autentico e Notarizzato!');
      expect(outcome.reportButton).toBe(true);
      // The TSA's name is outside text: it reaches the card as text.
      expect(await page.$$eval('#verify-result-card b, #verify-result-card i', (marked) => marked.length)).toBe(0);
    });

    it('offers, for a token without its authority\'s certificate, to pick that certificate and checks again with it', async () => {
      const { page } = ctx;
      const certificate = { der: 'MIIB', subject: 'CN=TSA', fingerprint: 'cd'.repeat(32), notAfter: 0, expired: false };
      await hostCheckingTokens(page, {
        failure: { code: 'no-signer', message: "La marca temporale non contiene il certificato dell'autorità che l'ha firmata." },
        certificate: { certificates: [certificate] },
        fields: { ...FIELDS, anchor: { ...FIELDS.anchor, origin: 'system' }, caFile: '/etc/ssl/certs/ca-certificates.crt' },
      });
      await dropFiles(page, '#verify-dropzone', [{ name: 'perizia.pdf', content: REGISTERED }, { name: 'perizia.pdf.tsr', content: 'marca' }]);
      const refused = await tokenOutcome(page);
      expect(refused.text).toContain("La marca temporale non contiene il certificato dell'autorità che l'ha firmata.");
      await page.click("#verify-result-card button:text-is(\"Scegli il certificato dell'autorità…\")");
      await page.waitForFunction(() => document.getElementById('verify-result-card').textContent.includes('Marca temporale RFC 3161 valida'));
      expect((await tokenOutcome(page)).text).toContain('(certificato di sistema)');
      const reply = Buffer.from('marca').toString('base64');
      expect(await page.evaluate(() => window.tokenChecks)).toEqual([
        { reply, fingerprint: sha256Hex(REGISTERED) }, { reply, fingerprint: sha256Hex(REGISTERED), certificates: ['MIIB'] },
      ]);
    });

    it.each([
      ['a token without its document', [{ name: 'perizia.pdf.tsr', content: 'marca' }],
        'Errore durante la verifica: Per verificare la marca temporale serve anche il documento a cui si riferisce.'],
      ['a token too large to be one', [{ name: 'perizia.pdf', content: REGISTERED }, { name: 'perizia.pdf.tsr', content: Buffer.alloc(64 * 1024 + 1) }],
        'Errore durante la verifica: File troppo grande per essere una marca temporale.'],
    ])('reports %s without asking the host', async (_, files, text) => {
      const { page } = ctx;
      await hostCheckingTokens(page, { fields: FIELDS });
      await dropFiles(page, '#verify-dropzone', files);
      expect((await tokenOutcome(page)).text).toBe(text);
      expect(await page.evaluate(() => window.tokenChecks)).toEqual([]);
    });
  });
});
