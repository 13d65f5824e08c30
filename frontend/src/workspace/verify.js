// Verify screen: recomputes a document's fingerprint locally (by the host or the page, as the intake) and asks the service whether it is
// registered; the result card shows the outcome of the verification that ended last.
import { fingerprintList } from '../services/index.js';

const TEXT = {
  working: 'Calcolo hash SHA-256 locale e verifica in corso...',
  failed: (message) => `Errore durante la verifica: ${message}`,
  unreadable: 'Impossibile leggere il file.',
  foundTitle: '✅ Documento Autentico e Notarizzato!',
  fileName: 'Nome File:',
  hash: 'SHA-256:',
  date: 'Data Notarizzazione:',
  anchoring: 'Stato Ancoraggio:',
  anchored: '🟢 Ancorato in Bitcoin Blockchain',
  notAnchored: '🟡 In corso di ancoraggio',
  notFoundTitle: '⚠️ Nessun Riscontro Trovato',
  notFoundBefore: "L'hash SHA-256 calculated per ",
  notFoundAfter: ' non risulta registrato nei registri Quorvane.',
};

const FOUND_LOOK = { background: 'rgba(16, 185, 129, 0.1)', colour: 'var(--status-anchored)' };
const NOT_FOUND_LOOK = { background: 'rgba(239, 68, 68, 0.1)', colour: 'var(--status-error)' };

function element(tag, style = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node.style, style);
  node.append(...children);
  return node;
}

function hashCode(hash) {
  const code = element('span', {}, hash);
  code.className = 'hash-code';
  return code;
}

function resultBox(look, title, ...lines) {
  const heading = element('div', { fontSize: '16px', fontWeight: '800', color: look.colour, marginBottom: '8px' }, title);
  return element('div', {
    background: look.background, border: `1px solid ${look.colour}`, borderRadius: '8px', padding: '16px',
  }, heading, ...lines);
}

function labelledLine(label, value) {
  return element('div', { fontSize: '13px', marginBottom: '4px' }, element('strong', {}, label), ' ', value);
}

export default {
  initVerifyElements() {
    this.verifyDropzone = document.getElementById('verify-dropzone');
    this.verifyFileInput = document.getElementById('verify-file-input');
    this.verifyResultCard = document.getElementById('verify-result-card');
  },

  initVerifyEvents() {
    this.verifyDropzone.addEventListener('click', (event) => {
      // The picker sits inside the zone: its own click must not open it a second time.
      if (event.target === this.verifyFileInput) return;
      this.verifyFileInput.click();
    });
    this.verifyFileInput.addEventListener('change', () => {
      const file = this.verifyFileInput.files && this.verifyFileInput.files[0];
      this.verifyFileInput.value = ''; // the same file can be verified again
      if (file) this.verifyFile(file);
    });
    for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
      this.verifyDropzone.addEventListener(type, (event) => {
        event.preventDefault();
        this.verifyDropzone.classList.toggle('drag-over', type === 'dragenter' || type === 'dragover');
        const file = type === 'drop' && event.dataTransfer && event.dataTransfer.files[0];
        if (file) this.verifyFile(file);
      });
    }
  },

  /** Shows the progress line, then the found, not-found or error box; never fails. */
  async verifyFile(file) {
    const card = this.verifyResultCard;
    if (!card) return;
    card.style.display = 'block';
    card.replaceChildren(element('div', { color: 'var(--text-subtle)' }, TEXT.working));
    const outcome = await fingerprintList([file]).outcome(0);
    if (outcome.error !== undefined) {
      card.replaceChildren(this.verifyErrorLine(TEXT.unreadable));
      return;
    }
    const { hash } = outcome;
    try {
      const result = await this.api.verifyHash(hash);
      card.replaceChildren(result && result.found === true
        ? this.verifyFoundBox(file.name, hash, result)
        : this.verifyNotFoundBox(file.name, hash));
    } catch (failure) {
      card.replaceChildren(this.verifyErrorLine(this.messageOfFailure(failure)));
    }
  },

  verifyErrorLine(message) {
    return element('div', { color: 'var(--status-error)' }, TEXT.failed(message));
  },

  verifyFoundBox(name, hash, result) {
    return resultBox(
      FOUND_LOOK,
      TEXT.foundTitle,
      labelledLine(TEXT.fileName, name),
      labelledLine(TEXT.hash, hashCode(hash)),
      labelledLine(TEXT.date, this.formatDateTime(result.uploaded_at)),
      labelledLine(TEXT.anchoring, result.anchored === true ? TEXT.anchored : TEXT.notAnchored),
    );
  },

  verifyNotFoundBox(name, hash) {
    return resultBox(
      NOT_FOUND_LOOK,
      TEXT.notFoundTitle,
      element('div', { fontSize: '13px', marginBottom: '4px' },
        TEXT.notFoundBefore, element('strong', {}, name), TEXT.notFoundAfter),
      element('div', { fontSize: '12px', color: 'var(--text-subtle)' }, hashCode(hash)),
    );
  },
};
