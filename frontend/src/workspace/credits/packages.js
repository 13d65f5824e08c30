// The credit purchase dialog: its phases, and the packages the service offers, one card each.
// Choosing a card starts the checkout (checkout.js). Methods installed on DesktopApp.
import { describeFailure } from '../shared/failure.js';
import { textElement } from '../shared/dom.js';
import { creditsText } from '../shared/texts.js';

const PHASES = ['packages', 'checkout', 'success'];

const TEXT = {
  creditsTooltip: 'Clicca per acquistare nuovi crediti',
  recommended: 'Consigliato',
  perCredit: (price) => `${price}€ / notarizzazione`,
  buy: (price) => `⚡ Acquista €${price}`,
  gridError: (message) => `Errore: ${message}`,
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

/** A package's card; its button carries the package's place in the list shown. */
function buildPackageCard(pkg, index, highlighted) {
  const card = textElement('div', highlighted ? 'package-card recommended' : 'package-card');
  if (highlighted) card.append(textElement('span', 'package-badge', TEXT.recommended));
  const perCredit = (Number(pkg.price_euro) / Number(pkg.credits_amount)).toFixed(2);
  const button = textElement('button', highlighted ? 'btn btn-primary' : 'btn btn-secondary',
    TEXT.buy(Math.round(Number(pkg.price_euro))));
  button.type = 'button';
  button.dataset.index = String(index);
  card.append(
    textElement('div', 'package-name', String(pkg.name)),
    textElement('div', 'package-credits', creditsText(pkg.credits_amount)),
    textElement('div', 'package-price', TEXT.perCredit(perCredit)),
    button,
  );
  return card;
}

export default {
  initCreditsElements() {
    for (const [field, id] of Object.entries(ELEMENT_IDS)) this[field] = document.getElementById(id);
    this.buyPhaseBlocks = Object.fromEntries(PHASES.map((p) => [p, document.getElementById(`buy-phase-${p}`)]));
    this._packagesShown = [];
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
    // One listener for every card: each button carries its package's place in the list.
    this.packagesGrid?.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-index]');
      const pkg = button && this._packagesShown[Number(button.dataset.index)];
      if (pkg) this.selectPackage(pkg.id);
    });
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
      this._packagesShown = packages;
      this.packagesGrid.replaceChildren(...packages.map((pkg, i) => buildPackageCard(pkg, i, i === 1)));
    } catch (err) {
      if (seq !== this._packagesRequestSeq) return;
      this._packagesShown = [];
      this.packagesGrid.replaceChildren(textElement('div', 'packages-error', TEXT.gridError(describeFailure(err))));
    }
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
};
