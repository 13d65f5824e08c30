// Credit packages and orders. A paid order credits its account in the same
// transaction that marks it paid, so its credits arrive exactly once however
// often its status is asked.
import { encodeInvoice } from './bolt11.js';
import { HttpError } from './http.js';
import { MESSAGES } from './messages.js';

export const CREDIT_PACKAGES = Object.freeze([
  { id: 1, name: 'Mini', credits_amount: 3, price_euro: 1.5, description: '3 Notarizzazioni (0,50€ / file)' },
  { id: 2, name: 'Standard', credits_amount: 10, price_euro: 4.5, description: '10 Notarizzazioni (0,45€ / file)' },
  { id: 3, name: 'Pro', credits_amount: 25, price_euro: 25, description: '25 Notarizzazioni (1,00€ / file)' },
  { id: 4, name: 'Studio', credits_amount: 100, price_euro: 40, description: '100 Notarizzazioni (0,40€ / file)' },
]);

// A fixed, made-up exchange rate, different from the client's own estimate
// (1700) so a test can tell an invoice amount from the estimate.
export const SATS_PER_EURO = 1600;
export const INVOICE_EXPIRY_SECONDS = 3600;
export const INVOICE_DESCRIPTION = 'Quorvane servizio di sviluppo: fattura simulata, NON pagabile';
export const ORDER_STATES = ['paid', 'expired', 'failed'];

export function findPackage(packageId) {
  const found = CREDIT_PACKAGES.find((p) => p.id === packageId);
  if (!found) throw new HttpError(400, MESSAGES.packageInvalid);
  return found;
}

export function createOrder(db, userId, creditPackage, now) {
  const sats = Math.round(creditPackage.price_euro * SATS_PER_EURO);
  const bolt11 = encodeInvoice({ sats, description: INVOICE_DESCRIPTION, expirySeconds: INVOICE_EXPIRY_SECONDS });
  const { lastInsertRowid } = db.prepare(`INSERT INTO orders
    (user_id, package_id, credits_amount, amount_fiat, amount_sats, bolt11, status, created_at)
    VALUES (?, ?, ?, ?, ?, ?, 'pending', ?)`)
    .run(userId, creditPackage.id, creditPackage.credits_amount, creditPackage.price_euro, sats, bolt11, now);
  return getOrder(db, Number(lastInsertRowid));
}

export function getOrder(db, orderId) {
  return db.prepare('SELECT * FROM orders WHERE id = ?').get(orderId) || null;
}

export function orderView(order) {
  return {
    order_id: order.id,
    bolt11: order.bolt11,
    amount_sats: order.amount_sats,
    amount_fiat: order.amount_fiat,
    credits_amount: order.credits_amount,
    package_id: order.package_id,
    payment_status: order.status,
  };
}

// Settles a pending order; an order already in the asked state is left as it
// is, any other change of a settled order is refused.
export function settleOrder(db, orderId, status) {
  return db.transaction(() => {
    const order = getOrder(db, orderId);
    if (!order) throw new HttpError(404, MESSAGES.orderNotFound);
    if (order.status === status) return { order, creditsAdded: 0 };
    if (order.status !== 'pending') throw new HttpError(409, `L'ordine è già nello stato "${order.status}".`);
    db.prepare('UPDATE orders SET status = ? WHERE id = ?').run(status, orderId);
    let creditsAdded = 0;
    if (status === 'paid' && order.user_id !== null) {
      db.prepare('UPDATE users SET credits = credits + ? WHERE id = ?').run(order.credits_amount, order.user_id);
      creditsAdded = order.credits_amount;
    }
    return { order: getOrder(db, orderId), creditsAdded };
  })();
}
