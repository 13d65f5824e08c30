// The credit purchase dialog: choose a package, pay its Lightning invoice while
// its status is polled, confirm. Methods installed on DesktopApp (see desktop-app.js).
import QRCode from 'qrcode';

import { creditsText } from './texts.js';

const POLL_INTERVAL_MS = 4000;
const COPY_FEEDBACK_MS = 2000;
// Drawn in the page: the invoice is never sent to a picture service. Medium error
// correction and the standard quiet zone keep it readable from a phone camera.
const QR_OPTIONS = { width: 200, margin: 2, errorCorrectionLevel: 'M' };
const PHASES = ['packages', 'checkout', 'success'];

const TEXT = {
  creditsTooltip: 'Clicca per acquistare nuovi crediti',
  recommended: 'Consigliato',
  perCredit: (price) => `${price}€ / notarizzazione`,
  buy: (price) => `⚡ Acquista €${price}`,
  gridError: (message) => `Errore: ${message}`,
  orderError: (message) => `Errore: ${message}`,
  generating: 'Generazione invoice Lightning...',
  waiting: 'In attesa di pagamento...',
  expired: 'Invoice scaduta / fallita',
  euro: (amount) => `~ €${amount}`,
  orderId: (id) => `ID: #${id}`,
  sats: 'SATS',
  paid: (n) => `✅ Pagamento confermato! ${n} crediti disponibili.`,
  pollErrorLog: 'Payment poll error:',
  qrFailedLog: 'QR code non disegnato:',
  copied: 'Copiato!',
  copy: 'Copia',
};

const STATUS_LOOK = {
  waiting: { background: 'rgba(245, 158, 11, 0.08)', color: '#f59e0b', borderColor: 'rgba(245, 158, 11, 0.2)' },
  failed: { background: 'rgba(239, 68, 68, 0.1)', color: '#f87171', borderColor: 'rgba(239, 68, 68, 0.2)' },
};

const ELEMENT_IDS = {
  buyCreditsModal: 'buy-credits-modal',
  buyCreditsBtn: 'buy-credits-btn',
  packagesGrid: 'packages-grid',
  closeBuyModalBtn: 'close-buy-modal-btn',
  checkoutCreditsLabel: 'checkout-credits-label',
  checkoutQrImg: 'checkout-qr-img',
  checkoutStatusBox: 'checkout-status-box',
  checkoutStatusText: 'checkout-status-text',
  checkoutSatsLabel: 'checkout-sats-label',
  checkoutEurLabel: 'checkout-eur-label',
  checkoutBolt11: 'checkout-bolt11',
  copyBolt11Btn: 'copy-bolt11-btn',
  checkoutBackBtn: 'checkout-back-btn',
  checkoutOrderId: 'checkout-order-id',
  successCreditsLabel: 'success-credits-label',
  successCloseBtn: 'success-close-btn',
};

function el(tag, text, style = {}) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  Object.assign(node.style, style);
  return node;
}

function messageOf(err) {
  return err && err.message ? err.message : String(err);
}

export default {
  initCreditsElements() {
    for (const [field, id] of Object.entries(ELEMENT_IDS)) this[field] = document.getElementById(id);
    this.buyPhaseBlocks = Object.fromEntries(PHASES.map((p) => [p, document.getElementById(`buy-phase-${p}`)]));
    this._paymentPollInterval = null;
    // Answers can arrive after the user moved on; each counter names the request
    // that may still write to the dialog, so a late answer changes nothing.
    this._paymentPollGeneration = 0;
    this._orderRequestSeq = 0;
    this._packagesRequestSeq = 0;
    this._copyResetTimer = null;
  },

  // The sidebar's credit line (user-credits) is looked up by the session module.
  initCreditsEvents() {
    this.buyCreditsBtn?.addEventListener('click', () => this.openBuyCreditsPage());
    if (this.userCreditsEl) {
      this.userCreditsEl.style.cursor = 'pointer';
      this.userCreditsEl.title = TEXT.creditsTooltip;
      this.userCreditsEl.addEventListener('click', () => this.openBuyCreditsPage());
    }
    this.closeBuyModalBtn?.addEventListener('click', () => this.closeBuyCreditsModal());
    this.checkoutBackBtn?.addEventListener('click', () => this.showBuyPhase('packages'));
    this.copyBolt11Btn?.addEventListener('click', () => this.copyBolt11());
    this.successCloseBtn?.addEventListener('click', () => this.closeBuyCreditsModal());
  },

  async openBuyCreditsPage() {
    if (!this.buyCreditsModal) return;
    this.showBuyPhase('packages');
    this.buyCreditsModal.style.display = 'flex';
    const seq = ++this._packagesRequestSeq;
    try {
      const packages = await this.api.getCreditPackages();
      if (seq !== this._packagesRequestSeq) return;
      this.packagesGrid.replaceChildren(...packages.map((pkg, i) => this.buildPackageCard(pkg, i === 1)));
    } catch (err) {
      if (seq !== this._packagesRequestSeq) return;
      const line = el('div', TEXT.gridError(messageOf(err)), {
        gridColumn: '1 / -1', textAlign: 'center', color: 'var(--status-error)',
      });
      this.packagesGrid.replaceChildren(line);
    }
  },

  buildPackageCard(pkg, highlighted) {
    const card = el('div', undefined, {
      position: 'relative', padding: '20px 16px', borderRadius: 'var(--radius-md)',
      display: 'flex', flexDirection: 'column', alignItems: 'center', gap: '8px',
      background: highlighted ? 'var(--bg-surface)' : 'var(--bg-card)',
      border: highlighted ? '2px solid var(--accent-primary)' : '1px solid var(--border-medium)',
      boxShadow: highlighted ? '0 0 18px rgba(59, 130, 246, 0.25)' : 'none',
    });
    if (highlighted) {
      card.appendChild(el('span', TEXT.recommended, {
        position: 'absolute', top: '0', right: '12px', transform: 'translateY(-50%)',
        background: 'var(--accent-primary)', color: '#ffffff', fontSize: '10px', fontWeight: '800',
        textTransform: 'uppercase', letterSpacing: '0.6px', padding: '3px 8px', borderRadius: '10px',
      }));
    }
    const perCredit = (Number(pkg.price_euro) / Number(pkg.credits_amount)).toFixed(2);
    const button = el('button', TEXT.buy(Math.round(Number(pkg.price_euro))), {
      width: '100%', justifyContent: 'center', marginTop: '8px',
    });
    button.type = 'button';
    button.className = highlighted ? 'btn btn-primary' : 'btn btn-secondary';
    const packageId = pkg.id;
    button.addEventListener('click', () => this.selectPackage(packageId));
    card.append(
      el('div', String(pkg.name), { fontWeight: '700', color: 'var(--text-main)' }),
      el('div', creditsText(pkg.credits_amount), {
        fontSize: '24px', fontWeight: '800', color: 'var(--accent-primary)',
      }),
      el('div', TEXT.perCredit(perCredit), { fontSize: '12px', color: 'var(--text-muted)' }),
      button,
    );
    return card;
  },

  async selectPackage(packageId) {
    this.showBuyPhase('checkout');
    const seq = ++this._orderRequestSeq;
    this.checkoutStatusText.textContent = TEXT.generating;
    // No invoice of an earlier order stays on show while this one is made.
    this.checkoutQrImg.removeAttribute('src');
    this.checkoutBolt11.value = '';
    let order;
    try {
      order = await this.api.createCreditOrder(packageId);
    } catch (err) {
      if (seq !== this._orderRequestSeq) return;
      this.showOrderFailed(messageOf(err));
      return;
    }
    // The user went back or closed while the order was being made: nothing is paid here any more.
    if (seq !== this._orderRequestSeq) return;
    this.fillCheckout(order);
    this.drawInvoiceQr(order.bolt11, seq);
    this.startPaymentPolling(order.order_id);
  },

  // The dialog stays on the checkout, red, with no invoice: the user leaves with "⇠ Annulla".
  showOrderFailed(message) {
    Object.assign(this.checkoutStatusBox.style, STATUS_LOOK.failed);
    this.checkoutStatusText.textContent = TEXT.orderError(message);
    this.showToast(TEXT.orderError(message), 'error');
  },

  async drawInvoiceQr(bolt11, seq) {
    let picture;
    try {
      picture = await QRCode.toDataURL(bolt11, QR_OPTIONS);
    } catch (err) {
      console.warn(TEXT.qrFailedLog, err); // the invoice text can still be copied
      return;
    }
    if (seq === this._orderRequestSeq) this.checkoutQrImg.src = picture;
  },

  fillCheckout(order) {
    this.checkoutCreditsLabel.textContent = String(order.credits_amount);
    this.checkoutSatsLabel.replaceChildren(
      document.createTextNode(`${Number(order.amount_sats).toLocaleString()} `),
      Object.assign(el('span', TEXT.sats), { className: 'checkout-sats-unit' }),
    );
    this.checkoutEurLabel.textContent = TEXT.euro(Number(order.amount_fiat).toFixed(2));
    this.checkoutBolt11.value = order.bolt11;
    this.checkoutOrderId.textContent = TEXT.orderId(order.order_id);
    this.checkoutStatusText.textContent = TEXT.waiting;
    Object.assign(this.checkoutStatusBox.style, STATUS_LOOK.waiting);
  },

  startPaymentPolling(orderId) {
    this.stopPaymentPolling();
    const generation = this._paymentPollGeneration;
    this._paymentPollInterval = setInterval(() => this.checkPayment(orderId, generation), POLL_INTERVAL_MS);
  },

  async checkPayment(orderId, generation) {
    const current = () => generation === this._paymentPollGeneration;
    let status;
    try {
      status = await this.api.checkOrderStatus(orderId);
    } catch (err) {
      if (current()) console.error(TEXT.pollErrorLog, err);
      return;
    }
    if (!current()) return;
    if (status.payment_status === 'paid') this.confirmPayment(status.credits);
    else if (status.payment_status === 'expired' || status.payment_status === 'failed') this.showPaymentFailed();
  },

  confirmPayment(credits) {
    this.stopPaymentPolling();
    this.showCredits(credits);
    this.successCreditsLabel.textContent = creditsText(credits);
    this.showBuyPhase('success');
    this.showToast(TEXT.paid(credits), 'success');
  },

  showPaymentFailed() {
    this.stopPaymentPolling();
    Object.assign(this.checkoutStatusBox.style, STATUS_LOOK.failed);
    this.checkoutStatusText.textContent = TEXT.expired;
  },

  stopPaymentPolling() {
    // Moving the generation on also disowns checks still in flight.
    this._paymentPollGeneration += 1;
    if (this._paymentPollInterval === null) return;
    clearInterval(this._paymentPollInterval);
    this._paymentPollInterval = null;
  },

  showBuyPhase(phase) {
    for (const name of PHASES) {
      const block = this.buyPhaseBlocks[name];
      if (block) block.style.display = name === phase ? 'block' : 'none';
    }
    if (phase !== 'checkout') {
      this._orderRequestSeq += 1;
      this.stopPaymentPolling();
    }
  },

  closeBuyCreditsModal() {
    this._orderRequestSeq += 1;
    this.stopPaymentPolling();
    if (this.buyCreditsModal) this.buyCreditsModal.style.display = 'none';
  },

  async copyBolt11() {
    const area = this.checkoutBolt11;
    if (!area) return;
    area.select();
    try {
      await navigator.clipboard.writeText(area.value);
    } catch {
      document.execCommand('copy');
    }
    this.copyBolt11Btn.textContent = TEXT.copied;
    clearTimeout(this._copyResetTimer);
    this._copyResetTimer = setTimeout(() => {
      this.copyBolt11Btn.textContent = TEXT.copy;
    }, COPY_FEEDBACK_MS);
  },
};
