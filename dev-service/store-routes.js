// Credit store: current routes below /api/v1 and the legacy invoice routes
// below the root address.
import { requireUser } from './auth.js';
import { HttpError, parseId, requireJsonObject, sendJson, sendSuccess, utcNow } from './http.js';
import { MESSAGES } from './messages.js';
import { CREDIT_PACKAGES, createOrder, findPackage, getOrder, orderView } from './orders.js';

function listPackages(ctx) {
  sendSuccess(ctx.res, { data: CREDIT_PACKAGES });
}

function packageFromBody(body) {
  if (!Number.isInteger(body.package_id)) throw new HttpError(400, MESSAGES.packageInvalid);
  return findPackage(body.package_id);
}

function createCreditOrder(ctx) {
  const user = requireUser(ctx.db, ctx.req);
  const creditPackage = packageFromBody(requireJsonObject(ctx));
  sendSuccess(ctx.res, { data: orderView(createOrder(ctx.db, user.id, creditPackage, utcNow())) });
}

function ownedOrder(ctx, user) {
  const order = getOrder(ctx.db, parseId(ctx.params.id, MESSAGES.orderNotFound));
  if (!order || order.user_id !== user.id) throw new HttpError(404, MESSAGES.orderNotFound);
  return order;
}

function orderStatus(ctx) {
  const user = requireUser(ctx.db, ctx.req);
  const order = ownedOrder(ctx, user);
  const { credits } = ctx.db.prepare('SELECT credits FROM users WHERE id = ?').get(user.id);
  sendSuccess(ctx.res, { ...orderView(order), credits });
}

// The legacy routes carry no credential, so their orders belong to no account:
// paying one adds credits to nobody.
function generateInvoice(ctx) {
  const body = requireJsonObject(ctx);
  const creditPackage = packageFromBody(body);
  if (typeof body.amount_fiat !== 'number' || Math.abs(body.amount_fiat - creditPackage.price_euro) > 1e-9) {
    throw new HttpError(400, MESSAGES.amountMismatch);
  }
  const order = createOrder(ctx.db, null, creditPackage, utcNow());
  sendJson(ctx.res, 200, {
    success: true, bolt11: order.bolt11, invoice_id: order.id,
    amount_sats: order.amount_sats, credits_amount: order.credits_amount,
  });
}

function checkInvoice(ctx) {
  const body = requireJsonObject(ctx);
  if (body.invoice_id === undefined || body.invoice_id === null) throw new HttpError(400, MESSAGES.invoiceIdInvalid);
  const order = getOrder(ctx.db, parseId(body.invoice_id, MESSAGES.orderNotFound));
  if (!order) throw new HttpError(404, MESSAGES.orderNotFound);
  sendJson(ctx.res, 200, { success: true, paid: order.status === 'paid', status: order.status });
}

export const storeRoutes = [
  { method: 'GET', pattern: '/api/v1/credit-packages', handler: listPackages, errors: 'envelope' },
  { method: 'POST', pattern: '/api/v1/create-order', handler: createCreditOrder, errors: 'envelope' },
  { method: 'GET', pattern: '/api/v1/order/:id/status', handler: orderStatus, errors: 'envelope' },
  { method: 'POST', pattern: '/api/genera_invoice', handler: generateInvoice, errors: 'legacy' },
  { method: 'POST', pattern: '/api/check_invoice', handler: checkInvoice, errors: 'legacy' },
];
