// The credit purchase dialog: its phases, and the packages the service offers, one card each.
// Choosing a card starts the checkout (checkout.js).
import { describeFailure } from '../shared/failure.js';
import { textElement } from '../shared/dom.js';
import { creditsText } from '../shared/texts.js';
import { copyBolt11, selectPackage, stopPaymentPolling } from './checkout.js';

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

export function initCreditsElements(app) {
  for (const [field, id] of Object.entries(ELEMENT_IDS)) app[field] = document.getElementById(id);
  app.buyPhaseBlocks = Object.fromEntries(PHASES.map((p) => [p, document.getElementById(`buy-phase-${p}`)]));
  app._packagesShown = [];
  app._paymentPollInterval = null;
  // Answers can arrive after the user moved on; each counter names the request
  // that may still write to the dialog, so a late answer changes nothing.
  app._paymentPollGeneration = 0;
  app._orderRequestSeq = 0;
  app._packagesRequestSeq = 0;
  app._copyResetTimer = null;
}

// The sidebar's credit line (user-credits) is looked up by the session module.
export function initCreditsEvents(app) {
  app.buyCreditsBtn?.addEventListener('click', () => openBuyCreditsPage(app));
  if (app.userCreditsEl) {
    app.userCreditsEl.style.cursor = 'pointer';
    app.userCreditsEl.title = TEXT.creditsTooltip;
    app.userCreditsEl.addEventListener('click', () => openBuyCreditsPage(app));
  }
  // One listener for every card: each button carries its package's place in the list.
  app.packagesGrid?.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-index]');
    const pkg = button && app._packagesShown[Number(button.dataset.index)];
    if (pkg) selectPackage(app, pkg.id);
  });
  app.closeBuyModalBtn?.addEventListener('click', () => closeBuyCreditsModal(app));
  app.checkoutBackBtn?.addEventListener('click', () => showBuyPhase(app, 'packages'));
  app.copyBolt11Btn?.addEventListener('click', () => copyBolt11(app));
  app.successCloseBtn?.addEventListener('click', () => closeBuyCreditsModal(app));
}

export async function openBuyCreditsPage(app) {
  if (!app.buyCreditsModal) return;
  showBuyPhase(app, 'packages');
  app.buyCreditsModal.style.display = 'flex';
  const seq = ++app._packagesRequestSeq;
  try {
    const packages = await app.api.getCreditPackages();
    if (seq !== app._packagesRequestSeq) return;
    app._packagesShown = packages;
    app.packagesGrid.replaceChildren(...packages.map((pkg, i) => buildPackageCard(pkg, i, i === 1)));
  } catch (err) {
    if (seq !== app._packagesRequestSeq) return;
    app._packagesShown = [];
    app.packagesGrid.replaceChildren(textElement('div', 'packages-error', TEXT.gridError(describeFailure(err))));
  }
}

export function showBuyPhase(app, phase) {
  for (const name of PHASES) {
    const block = app.buyPhaseBlocks[name];
    if (block) block.style.display = name === phase ? 'block' : 'none';
  }
  if (phase !== 'checkout') {
    app._orderRequestSeq += 1;
    stopPaymentPolling(app);
  }
}

export function closeBuyCreditsModal(app) {
  app._orderRequestSeq += 1;
  stopPaymentPolling(app);
  if (app.buyCreditsModal) app.buyCreditsModal.style.display = 'none';
}
