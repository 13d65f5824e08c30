// Credit purchase: methods of ServiceApi (installed in service-api.js).
// Each tries the service's current route first; when that gives no usable
// answer it falls back, unreported: the package list to the built-in table,
// orders and order checks to the legacy invoice routes below the root address.

/**
 * @typedef {object} CreditPackage
 * @property {number} id
 * @property {string} name
 * @property {number} credits_amount
 * @property {number} price_euro
 * @property {string} description
 *
 * @typedef {object} CreditOrder
 * @property {number|string} order_id
 * @property {string} bolt11
 * @property {number} amount_sats
 * @property {number} amount_fiat
 * @property {number} credits_amount
 *
 * @typedef {{ status: string, payment_status: string, credits: number }} OrderStatus
 */

/** Offered whenever the service offers no packages. @type {ReadonlyArray<Readonly<CreditPackage>>} */
export const BUILT_IN_PACKAGES = Object.freeze([
  { id: 1, name: 'Mini', credits_amount: 3, price_euro: 1.5, description: '3 Notarizzazioni (0,50€ / file)' },
  { id: 2, name: 'Standard', credits_amount: 10, price_euro: 4.5, description: '10 Notarizzazioni (0,45€ / file)' },
  { id: 3, name: 'Pro', credits_amount: 25, price_euro: 25, description: '25 Notarizzazioni (1,00€ / file)' },
].map((pkg) => Object.freeze(pkg)));

const CREDIT_FAILURE_TEXTS = {
  createCreditOrder: "Impossibile generare l'invoice Lightning",
  checkOrderStatus: 'Errore durante la verifica del pagamento',
};

const SATS_PER_EURO_ESTIMATE = 1700;

// Satoshis per BOLT11 amount unit, as a fraction numerator/denominator of one
// unit (one bitcoin is 100 000 000 satoshis).
const BOLT11_UNIT_SATS = {
  m: [100000n, 1n],
  u: [100n, 1n],
  n: [1n, 10n],
  p: [1n, 10000n],
};

/**
 * The invoice amount in whole satoshis, halves upwards; 0 when the request
 * carries no readable amount.
 */
export function invoiceAmountSats(bolt11) {
  const match = /lnbc(\d+)([munp])/i.exec(String(bolt11 ?? ''));
  if (!match) return 0;
  const [numerator, denominator] = BOLT11_UNIT_SATS[match[2].toLowerCase()];
  const scaled = BigInt(match[1]) * numerator;
  return Number((2n * scaled + denominator) / (2n * denominator));
}

/** The amount in satoshis guessed from the euro price. */
export function satoshiEstimate(priceEuro) {
  return Math.round(priceEuro * SATS_PER_EURO_ESTIMATE);
}

function legacyFailureText(answer, fallback) {
  const error = answer?.error;
  return typeof error === 'string' && error !== '' ? error : fallback;
}

export default {
  // A usable answer of a current route: HTTP ok, JSON, status "success";
  // anything else (including no response) gives null.
  async _currentRouteAnswer(path, options = {}) {
    try {
      const response = await this._fetch(this.baseUrl + path, { ...options, headers: () => this.getHeaders() });
      if (!response.ok) return null;
      const answer = await response.json();
      return answer?.status === 'success' ? answer : null;
    } catch {
      return null;
    }
  },

  async _legacyRoute(path, body) {
    const response = await this._fetch(this.rootUrl + path, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    return { ok: response.ok, answer: await response.json() };
  },

  /** @returns {Promise<CreditPackage[]>} never fails */
  async getCreditPackages() {
    const answer = await this._currentRouteAnswer('/credit-packages');
    if (Array.isArray(answer?.data) && answer.data.length > 0) return answer.data;
    return BUILT_IN_PACKAGES.map((pkg) => ({ ...pkg }));
  },

  /** @returns {Promise<CreditOrder>} */
  async createCreditOrder(packageId) {
    const current = await this._currentRouteAnswer('/create-order', {
      method: 'POST', body: JSON.stringify({ package_id: packageId }),
    });
    if (current) return current.data;

    const packages = await this.getCreditPackages();
    const pkg = packages.find((candidate) => candidate.id === packageId) ?? packages[0];
    const { ok, answer } = await this._legacyRoute('/api/genera_invoice', {
      package_id: packageId, amount_fiat: pkg.price_euro,
    });
    if (!ok || answer?.success !== true || typeof answer.bolt11 !== 'string' || answer.bolt11 === '') {
      throw new Error(legacyFailureText(answer, CREDIT_FAILURE_TEXTS.createCreditOrder));
    }
    return {
      order_id: answer.invoice_id,
      bolt11: answer.bolt11,
      amount_sats: invoiceAmountSats(answer.bolt11) || satoshiEstimate(pkg.price_euro),
      amount_fiat: pkg.price_euro,
      credits_amount: pkg.credits_amount,
    };
  },

  /** @returns {Promise<OrderStatus>} */
  async checkOrderStatus(orderId) {
    const current = await this._currentRouteAnswer(`/order/${encodeURIComponent(String(orderId))}/status`);
    if (current) return current;

    const { ok, answer } = await this._legacyRoute('/api/check_invoice', { invoice_id: orderId });
    if (!ok || answer?.success !== true) {
      throw new Error(legacyFailureText(answer, CREDIT_FAILURE_TEXTS.checkOrderStatus));
    }
    const paid = answer.paid === true || answer.status === 'paid';
    const credits = paid ? await this.getUserCredits().catch(() => 0) : 0;
    return { status: 'success', payment_status: paid ? 'paid' : 'pending', credits };
  },
};
