// The checkout of the credit purchase dialog: the order's Lightning invoice, drawn as a QR code,
// its status polled until paid, expired or failed.
import QRCode from 'qrcode';

import { describeFailure } from '../shared/failure.js';
import { textElement } from '../shared/dom.js';
import { creditsText } from '../shared/texts.js';
import { showBuyPhase } from './packages.js';
import { showToast } from '../notices.js';
import { showCredits } from '../session.js';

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

export async function selectPackage(app, packageId) {
  showBuyPhase(app, 'checkout');
  const seq = ++app._orderRequestSeq;
  app.checkoutStatusText.textContent = TEXT.generating;
  // No invoice of an earlier order stays on show while this one is made.
  app.checkoutQrImg.removeAttribute('src');
  app.checkoutBolt11.value = '';
  let order;
  try {
    order = await app.api.createCreditOrder(packageId);
  } catch (err) {
    if (seq !== app._orderRequestSeq) return;
    showOrderFailed(app, describeFailure(err));
    return;
  }
  // The user went back or closed while the order was being made: nothing is paid here any more.
  if (seq !== app._orderRequestSeq) return;
  fillCheckout(app, order);
  drawInvoiceQr(app, order.bolt11, seq);
  startPaymentPolling(app, order.order_id);
}

// The dialog stays on the checkout, red, with no invoice: the user leaves with "⇠ Annulla".
export function showOrderFailed(app, message) {
  app.checkoutStatusBox.classList.add('failed');
  app.checkoutStatusText.textContent = TEXT.orderError(message);
  showToast(app, TEXT.orderError(message), 'error');
}

export async function drawInvoiceQr(app, bolt11, seq) {
  let picture;
  try {
    picture = await QRCode.toDataURL(bolt11, QR_OPTIONS);
  } catch (err) {
    console.warn(TEXT.qrFailedLog, err); // the invoice text can still be copied
    return;
  }
  if (seq === app._orderRequestSeq) app.checkoutQrImg.src = picture;
}

export function fillCheckout(app, order) {
  app.checkoutCreditsLabel.textContent = String(order.credits_amount);
  app.checkoutSatsLabel.replaceChildren(
    document.createTextNode(`${Number(order.amount_sats).toLocaleString()} `),
    textElement('span', 'checkout-sats-unit', TEXT.sats),
  );
  app.checkoutEurLabel.textContent = TEXT.euro(Number(order.amount_fiat).toFixed(2));
  app.checkoutBolt11.value = order.bolt11;
  app.checkoutOrderId.textContent = TEXT.orderId(order.order_id);
  app.checkoutStatusText.textContent = TEXT.waiting;
  app.checkoutStatusBox.classList.remove('failed');
}

export function startPaymentPolling(app, orderId) {
  stopPaymentPolling(app);
  const generation = app._paymentPollGeneration;
  app._paymentPollInterval = setInterval(() => checkPayment(app, orderId, generation), POLL_INTERVAL_MS);
}

export async function checkPayment(app, orderId, generation) {
  const current = () => generation === app._paymentPollGeneration;
  let status;
  try {
    status = await app.api.checkOrderStatus(orderId);
  } catch (err) {
    if (current()) console.error(TEXT.pollErrorLog, err);
    return;
  }
  if (!current()) return;
  if (status.payment_status === 'paid') confirmPayment(app, status.credits);
  else if (status.payment_status === 'expired' || status.payment_status === 'failed') showPaymentFailed(app);
}

export function confirmPayment(app, credits) {
  stopPaymentPolling(app);
  showCredits(app, credits);
  app.successCreditsLabel.textContent = creditsText(credits);
  showBuyPhase(app, 'success');
  showToast(app, TEXT.paid(credits), 'success');
}

export function showPaymentFailed(app) {
  stopPaymentPolling(app);
  app.checkoutStatusBox.classList.add('failed');
  app.checkoutStatusText.textContent = TEXT.expired;
}

export function stopPaymentPolling(app) {
  // Moving the generation on also disowns checks still in flight.
  app._paymentPollGeneration += 1;
  if (app._paymentPollInterval === null) return;
  clearInterval(app._paymentPollInterval);
  app._paymentPollInterval = null;
}

export async function copyBolt11(app) {
  const area = app.checkoutBolt11;
  if (!area) return;
  area.select();
  try {
    await navigator.clipboard.writeText(area.value);
  } catch {
    document.execCommand('copy');
  }
  app.copyBolt11Btn.textContent = TEXT.copied;
  clearTimeout(app._copyResetTimer);
  app._copyResetTimer = setTimeout(() => {
    app.copyBolt11Btn.textContent = TEXT.copy;
  }, COPY_FEEDBACK_MS);
}
