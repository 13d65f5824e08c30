// The checkout of the credit purchase dialog: the order's Lightning invoice, drawn as a QR code,
// its status polled until paid, expired or failed. Methods installed on DesktopApp.
import QRCode from 'qrcode';

import { describeFailure } from '../shared/failure.js';
import { textElement } from '../shared/dom.js';
import { creditsText } from '../shared/texts.js';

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

export default {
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
      this.showOrderFailed(describeFailure(err));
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
    this.checkoutStatusBox.classList.add('failed');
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
      textElement('span', 'checkout-sats-unit', TEXT.sats),
    );
    this.checkoutEurLabel.textContent = TEXT.euro(Number(order.amount_fiat).toFixed(2));
    this.checkoutBolt11.value = order.bolt11;
    this.checkoutOrderId.textContent = TEXT.orderId(order.order_id);
    this.checkoutStatusText.textContent = TEXT.waiting;
    this.checkoutStatusBox.classList.remove('failed');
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
    this.checkoutStatusBox.classList.add('failed');
    this.checkoutStatusText.textContent = TEXT.expired;
  },

  stopPaymentPolling() {
    // Moving the generation on also disowns checks still in flight.
    this._paymentPollGeneration += 1;
    if (this._paymentPollInterval === null) return;
    clearInterval(this._paymentPollInterval);
    this._paymentPollInterval = null;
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
