// Screenshots of every screen and dialog, in both themes, at the window's default and minimum
// sizes, against the local stand-in. Run: node tests/page/screenshots.mjs [folder]
// It prints the folder; look at the pictures for text that is cut off, overlapping or unreadable.
import { mkdir, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { openPage, registerAccount } from './harness.js';

const SIZES = [{ width: 1200, height: 800 }, { width: 960, height: 640 }];
const THEMES = ['light', 'dark'];
const LONG_EMAIL = 'segreteria.amministrativa.studio-legale-associato@example.it';

// The picker hands the explorer a real folder of the origin-private file system.
function explorerFolderScript() {
  window.showDirectoryPicker = async () => {
    const root = await navigator.storage.getDirectory();
    const folder = await root.getDirectoryHandle('Pratiche 2026', { create: true });
    for (const sub of ['Contratti', 'Verbali']) await folder.getDirectoryHandle(sub, { create: true });
    for (const [name, text] of [['atto <firmato>.pdf', 'atto'], ["parere dell'avvocato.docx", 'parere'], ['allegato "A".txt', 'a']]) {
      const handle = await folder.getFileHandle(name, { create: true });
      const writer = await handle.createWritable();
      await writer.write(text.repeat(2000));
      await writer.close();
    }
    return folder;
  };
}

function sessionScript(token) {
  // A token left in page storage is taken over as the stored session at start.
  if (!sessionStorage.getItem('qv-shot-started')) {
    sessionStorage.setItem('qv-shot-started', '1');
    localStorage.setItem('qv_auth_token', token);
  }
}

async function showOnly(page, overlayId) {
  await page.evaluate((id) => {
    for (const overlay of document.querySelectorAll('.modal-overlay')) {
      overlay.style.display = overlay.id === id ? 'flex' : 'none';
    }
  }, overlayId);
}

/** Shows one phase of the purchase dialog, as the page's own phase switch would. */
async function showBuyPhaseOnly(page, phase) {
  await page.evaluate((shown) => {
    for (const block of document.querySelectorAll('[id^="buy-phase-"]')) {
      block.style.display = block.id === `buy-phase-${shown}` ? 'block' : 'none';
    }
  }, phase);
}

// The queue's state badges, as the rows show them.
const QUEUE_BADGES = "Array.from(document.querySelectorAll('#batch-queue-body .status-badge'))";
const READY = '🟡 In coda';
const ACCEPTED = '🟡 OTS Avviato (In attesa Ancoraggio)';

async function setTheme(page, theme) {
  const current = await page.evaluate(() => document.documentElement.dataset.theme);
  if (current !== theme) await page.click('#theme-toggle-btn');
}

async function fillScreens(page) {
  // Queue: three documents, one notarized by a batch run, two left waiting.
  await page.setInputFiles('#file-input', [
    { name: 'contratto_locazione_2026_versione_definitiva_firmata.pdf', mimeType: 'application/pdf', buffer: Buffer.from('contratto') },
    { name: 'verbale <assemblea>.docx', mimeType: 'application/octet-stream', buffer: Buffer.from('verbale') },
  ]);
  await page.waitForFunction(`${QUEUE_BADGES}.filter((b) => b.textContent === ${JSON.stringify(READY)}).length === 2`);
  await page.click('#start-batch-btn');
  await page.click('#run-confirm-all');
  await page.waitForFunction(`${QUEUE_BADGES}.every((b) => b.textContent === ${JSON.stringify(ACCEPTED)} || b.classList.contains('error'))`,
    null, { timeout: 30000 });
  await page.setInputFiles('#file-input', [
    { name: 'procura_speciale.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(1536 * 1024, 1) },
  ]);
  await page.waitForFunction(`${QUEUE_BADGES}.length === 3 && ${QUEUE_BADGES}[2].textContent === ${JSON.stringify(READY)}`);
  // Explorer: a folder with subfolders and files, one ticked.
  await page.click('.nav-item[data-tab="explorer"]');
  await page.click('#explorer-open-root-btn');
  await page.waitForFunction(() => document.querySelectorAll('#explorer-table-body tr').length === 5);
  await page.locator('#explorer-table-body tr', { has: page.getByText("parere dell'avvocato.docx", { exact: true }) })
    .locator('input[type=checkbox]').check();
  // Verify: a registered document.
  await page.click('.nav-item[data-tab="verify"]');
  await page.setInputFiles('#verify-file-input', [{ name: 'copia_contratto.pdf', mimeType: 'application/pdf', buffer: Buffer.from('contratto') }]);
  await page.waitForFunction(() => !document.querySelector('#verify-result-card').textContent.includes('in corso'));
  await page.evaluate((email) => { document.getElementById('user-email').textContent = email; }, LONG_EMAIL);
}

const SCREENS = [
  { name: 'notarize', tab: 'notarize' },
  { name: 'notarize-queue', tab: 'notarize', scrollToEnd: true },
  { name: 'explorer', tab: 'explorer' },
  { name: 'archive', tab: 'archive', ready: "() => document.querySelectorAll('#archive-table-body tr').length >= 2" },
  { name: 'verify', tab: 'verify' },
  { name: 'settings', tab: 'settings' },
];

async function shootScreens(page, folder, suffix) {
  await showOnly(page, null);
  for (const screen of SCREENS) {
    await page.click(`.nav-item[data-tab="${screen.tab}"]`);
    if (screen.ready) await page.waitForFunction(screen.ready);
    await page.evaluate((toEnd) => {
      const panel = document.querySelector('.view-panel.active');
      panel.scrollTop = toEnd ? panel.scrollHeight : 0;
    }, Boolean(screen.scrollToEnd));
    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(folder, `${screen.name}-${suffix}.png`) });
  }
  await page.click('.nav-item[data-tab="notarize"]');
  // The page's own notices module, as the development server hands it to the page; the script is
  // text so that nothing rewrites its import.
  await page.evaluate(`import('/src/workspace/notices.js').then(({ showToast }) => {
    showToast('Prova contratto_locazione_2026_versione_definitiva_firmata.pdf.ots salvata automaticamente nella cartella dei download!', 'info', 60000);
    showToast('Prova <contratto>.pdf.ots salvata automaticamente nella cartella dei download!', 'info', 60000);
    showToast('Certificato non ancora disponibile (in attesa di ancoraggio Bitcoin)', 'warning', 60000);
    showToast('Errore: servizio non raggiungibile', 'error', 60000);
  })`);
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(folder, `notices-${suffix}.png`) });
  await page.evaluate(() => document.querySelector('.toast-container').replaceChildren());
}

async function shootDialogs(page, folder, suffix) {
  await showOnly(page, 'login-modal');
  await page.click('#tab-login-btn');
  await page.evaluate(() => {
    const error = document.getElementById('login-error');
    error.textContent = 'Credenziali non valide';
    error.style.display = 'block';
  });
  await page.screenshot({ path: path.join(folder, `login-${suffix}.png`) });
  await page.click('#tab-register-btn');
  await page.screenshot({ path: path.join(folder, `register-${suffix}.png`) });
  await page.click('#tab-login-btn');
  await showOnly(page, 'api-offline-modal');
  await page.screenshot({ path: path.join(folder, `offline-${suffix}.png`) });
  await showOnly(page, null);
  await page.click('#buy-credits-btn');
  await page.waitForSelector('#packages-grid button');
  await page.screenshot({ path: path.join(folder, `buy-packages-${suffix}.png`) });
  await page.click('#packages-grid button >> nth=1');
  await page.waitForFunction(() => document.querySelector('#checkout-bolt11').value !== '');
  await page.screenshot({ path: path.join(folder, `buy-checkout-${suffix}.png`) });
  await page.evaluate(() => { document.getElementById('success-credits-label').textContent = '13 Crediti'; });
  await showBuyPhaseOnly(page, 'success');
  await page.screenshot({ path: path.join(folder, `buy-success-${suffix}.png`) });
  await page.click('#success-close-btn');
}

const folder = process.argv[2] || (await mkdtemp(path.join(tmpdir(), 'qv-screens-')));
await mkdir(folder, { recursive: true });
const session = await openPage({ goto: false });
try {
  const token = await registerAccount(session.service.url, { email: 'studio.rossi@example.it', password: 'segreta-123', nome: 'Studio Rossi' });
  await session.page.addInitScript(explorerFolderScript);
  await session.page.addInitScript(sessionScript, token);
  const { page } = session;
  await page.goto(session.pageUrl, { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => window.app && document.querySelector('#login-modal').style.display === 'none');
  await fillScreens(page);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of THEMES) {
      await setTheme(page, theme);
      const suffix = `${theme}-${size.width}x${size.height}`;
      await shootScreens(page, folder, suffix);
      await shootDialogs(page, folder, suffix);
    }
  }
  if (session.pageErrors.length) console.error('page errors:', session.pageErrors.map(String));
  console.log(folder);
} finally {
  await session.close();
}
