// The credit purchase dialog: its state and controls, and the packages the service offers, one
// card each. Choosing a card starts the checkout (checkout.js).
import { closeDialog, openDialog } from '../shared/dialog.js';
import { describeFailure } from '../shared/failure.js';
import { textElement } from '../shared/dom.js';
import { creditsText } from '../shared/texts.js';
import {
  PHASES, copyBolt11, selectPackage, showBuyPhase, stopPaymentPolling,
} from './checkout.js';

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

/**
 * The dialog's state and elements, its controls wired. `notify` shows a notice, showCredits(n)
 * shows a balance the service sent with a paid order.
 */
export function createCreditsDialog({ api, notify, showCredits }) {
  const dialog = { api, notify, showCredits };
  for (const [field, id] of Object.entries(ELEMENT_IDS)) dialog[field] = document.getElementById(id);
  dialog.buyPhaseBlocks = Object.fromEntries(PHASES.map((p) => [p, document.getElementById(`buy-phase-${p}`)]));
  dialog.packagesShown = [];
  dialog.paymentPollInterval = null;
  // Answers can arrive after the user moved on; each counter names the request
  // that may still write to the dialog, so a late answer changes nothing.
  dialog.paymentPollGeneration = 0;
  dialog.orderRequestSeq = 0;
  dialog.packagesRequestSeq = 0;
  dialog.copyResetTimer = null;
  dialog.buyCreditsBtn?.addEventListener('click', () => openBuyCreditsPage(dialog));
  // The sidebar's credit line, which the session writes, opens the dialog too: a button.
  const creditsLine = document.getElementById('user-credits');
  if (creditsLine) {
    creditsLine.title = TEXT.creditsTooltip;
    creditsLine.addEventListener('click', () => openBuyCreditsPage(dialog));
  }
  // One listener for every card: each button carries its package's place in the list.
  dialog.packagesGrid?.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-index]');
    const pkg = button && dialog.packagesShown[Number(button.dataset.index)];
    if (pkg) selectPackage(dialog, pkg.id);
  });
  dialog.closeBuyModalBtn?.addEventListener('click', () => closeBuyCreditsModal(dialog));
  dialog.checkoutBackBtn?.addEventListener('click', () => showBuyPhase(dialog, 'packages'));
  dialog.copyBolt11Btn?.addEventListener('click', () => copyBolt11(dialog));
  dialog.successCloseBtn?.addEventListener('click', () => closeBuyCreditsModal(dialog));
  return dialog;
}

/** Opens the dialog on its packages: from its own buttons, and from a run the balance does not pay. */
export async function openBuyCreditsPage(dialog) {
  if (!dialog.buyCreditsModal) return;
  showBuyPhase(dialog, 'packages');
  openDialog(dialog.buyCreditsModal, { onEscape: () => closeBuyCreditsModal(dialog) });
  const seq = ++dialog.packagesRequestSeq;
  try {
    const packages = await dialog.api.getCreditPackages();
    if (seq !== dialog.packagesRequestSeq) return;
    dialog.packagesShown = packages;
    dialog.packagesGrid.replaceChildren(...packages.map((pkg, i) => buildPackageCard(pkg, i, i === 1)));
  } catch (err) {
    if (seq !== dialog.packagesRequestSeq) return;
    dialog.packagesShown = [];
    dialog.packagesGrid.replaceChildren(textElement('div', 'packages-error', TEXT.gridError(describeFailure(err))));
  }
}

function closeBuyCreditsModal(dialog) {
  dialog.orderRequestSeq += 1;
  stopPaymentPolling(dialog);
  if (dialog.buyCreditsModal) closeDialog(dialog.buyCreditsModal);
}
