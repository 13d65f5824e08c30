// The checkout of the credit purchase dialog: the order's Lightning invoice, drawn as a QR code,
// its status polled until paid, expired or failed; and the dialog's phases, which end it.
import QRCode from 'qrcode';

import { keepFocusInDialog } from '../shared/dialog.js';
import { describeFailure } from '../shared/failure.js';
import { textElement } from '../shared/dom.js';
import { creditsText } from '../shared/texts.js';

/** The dialog's phases, each a block of its own. */
export const PHASES = ['packages', 'checkout', 'success'];

const POLL_INTERVAL_MS = 4000;
const COPY_FEEDBACK_MS = 2000;
// Drawn in the page: the invoice is never sent to a picture service. Medium error
// correction and the standard quiet zone keep it readable from a phone camera.
const QR_OPTIONS = { width: 200, margin: 2, errorCorrectionLevel: 'M' };

const TEXT = {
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

export async function selectPackage(dialog, packageId) {
  showBuyPhase(dialog, 'checkout');
  const seq = ++dialog.orderRequestSeq;
  dialog.checkoutStatusText.textContent = TEXT.generating;
  // No invoice of an earlier order stays on show while this one is made.
  dialog.checkoutQrImg.removeAttribute('src');
  dialog.checkoutBolt11.value = '';
  let order;
  try {
    order = await dialog.api.createCreditOrder(packageId);
  } catch (err) {
    if (seq !== dialog.orderRequestSeq) return;
    showOrderFailed(dialog, describeFailure(err));
    return;
  }
  // The user went back or closed while the order was being made: nothing is paid here any more.
  if (seq !== dialog.orderRequestSeq) return;
  fillCheckout(dialog, order);
  drawInvoiceQr(dialog, order.bolt11, seq);
  startPaymentPolling(dialog, order.order_id);
}

// The dialog stays on the checkout, red, with no invoice: the user leaves with "⇠ Annulla".
function showOrderFailed(dialog, message) {
  dialog.checkoutStatusBox.classList.add('failed');
  dialog.checkoutStatusText.textContent = TEXT.orderError(message);
  dialog.notify(TEXT.orderError(message), 'error');
}

async function drawInvoiceQr(dialog, bolt11, seq) {
  let picture;
  try {
    picture = await QRCode.toDataURL(bolt11, QR_OPTIONS);
  } catch (err) {
    console.warn(TEXT.qrFailedLog, err); // the invoice text can still be copied
    return;
  }
  if (seq === dialog.orderRequestSeq) dialog.checkoutQrImg.src = picture;
}

function fillCheckout(dialog, order) {
  dialog.checkoutCreditsLabel.textContent = String(order.credits_amount);
  dialog.checkoutSatsLabel.replaceChildren(
    document.createTextNode(`${Number(order.amount_sats).toLocaleString()} `),
    textElement('span', 'checkout-sats-unit', TEXT.sats),
  );
  dialog.checkoutEurLabel.textContent = TEXT.euro(Number(order.amount_fiat).toFixed(2));
  dialog.checkoutBolt11.value = order.bolt11;
  dialog.checkoutOrderId.textContent = TEXT.orderId(order.order_id);
  dialog.checkoutStatusText.textContent = TEXT.waiting;
  dialog.checkoutStatusBox.classList.remove('failed');
}

function startPaymentPolling(dialog, orderId) {
  stopPaymentPolling(dialog);
  const generation = dialog.paymentPollGeneration;
  dialog.paymentPollInterval = setInterval(() => checkPayment(dialog, orderId, generation), POLL_INTERVAL_MS);
}

async function checkPayment(dialog, orderId, generation) {
  const current = () => generation === dialog.paymentPollGeneration;
  let status;
  try {
    status = await dialog.api.checkOrderStatus(orderId);
  } catch (err) {
    if (current()) console.error(TEXT.pollErrorLog, err);
    return;
  }
  if (!current()) return;
  if (status.payment_status === 'paid') confirmPayment(dialog, status.credits);
  else if (status.payment_status === 'expired' || status.payment_status === 'failed') showPaymentFailed(dialog);
}

function confirmPayment(dialog, credits) {
  stopPaymentPolling(dialog);
  dialog.showCredits(credits);
  dialog.successCreditsLabel.textContent = creditsText(credits);
  showBuyPhase(dialog, 'success');
  dialog.notify(TEXT.paid(credits), 'success');
}

function showPaymentFailed(dialog) {
  stopPaymentPolling(dialog);
  dialog.checkoutStatusBox.classList.add('failed');
  dialog.checkoutStatusText.textContent = TEXT.expired;
}

export function stopPaymentPolling(dialog) {
  // Moving the generation on also disowns checks still in flight.
  dialog.paymentPollGeneration += 1;
  if (dialog.paymentPollInterval === null) return;
  clearInterval(dialog.paymentPollInterval);
  dialog.paymentPollInterval = null;
}

export async function copyBolt11(dialog) {
  const area = dialog.checkoutBolt11;
  if (!area) return;
  area.select();
  try {
    await navigator.clipboard.writeText(area.value);
  } catch {
    document.execCommand('copy');
  }
  dialog.copyBolt11Btn.textContent = TEXT.copied;
  clearTimeout(dialog.copyResetTimer);
  dialog.copyResetTimer = setTimeout(() => {
    dialog.copyBolt11Btn.textContent = TEXT.copy;
  }, COPY_FEEDBACK_MS);
}

/** Shows one phase of the dialog; leaving the checkout disowns its order and stops its polling. */
export function showBuyPhase(dialog, phase) {
  for (const name of PHASES) {
    const block = dialog.buyPhaseBlocks[name];
    if (block) block.style.display = name === phase ? 'block' : 'none';
  }
  if (dialog.buyCreditsModal) keepFocusInDialog(dialog.buyCreditsModal);
  if (phase !== 'checkout') {
    dialog.orderRequestSeq += 1;
    stopPaymentPolling(dialog);
  }
}
