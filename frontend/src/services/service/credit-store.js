// Credit purchase as the service answers it: the packages offered, the built-in ones shown when
// it offers none, and the shapes of an order and of its status that ServiceApi's credit methods
// accept.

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

export const CREDIT_FAILURE_TEXTS = {
  createCreditOrder: "Impossibile generare l'invoice Lightning",
  checkOrderStatus: 'Errore durante la verifica del pagamento',
};

// A Lightning payment request: "ln", then bech32 characters only.
const BOLT11_PATTERN = /^ln[a-z0-9]+$/i;

const isCount = (value) => Number.isFinite(value) && value >= 0;
const isId = (value) => (typeof value === 'string' && value !== '') || Number.isFinite(value);

function isPackage(pkg) {
  return isId(pkg?.id) && typeof pkg.name === 'string'
    && isCount(pkg.credits_amount) && pkg.credits_amount > 0 && isCount(pkg.price_euro);
}

export function isPackageList(list) {
  return Array.isArray(list) && list.length > 0 && list.every(isPackage);
}

// Every field the checkout shows must be there: an order missing one is no order.
export function isOrder(order) {
  return isId(order?.order_id) && typeof order.bolt11 === 'string' && BOLT11_PATTERN.test(order.bolt11)
    && isCount(order.amount_sats) && isCount(order.amount_fiat) && isCount(order.credits_amount);
}

export function isOrderStatus(answer) {
  return typeof answer.payment_status === 'string' && (answer.payment_status !== 'paid' || isCount(answer.credits));
}

// An answer that says "success" but lacks what the caller needs is that
// operation's failure, with its own text (the service's message would be a success text).
export function shaped(answer, isWhole, failure) {
  if (!isWhole(answer)) throw new Error(failure);
  return answer;
}
