// A fresh account at the local stand-in for someone trying the program: a new address each time,
// so it starts with the stand-in's welcome credits whatever earlier runs used up.
import { randomBytes } from 'node:crypto';

/** Registers the account; resolves to { email, password, credits }. */
export async function createDemoAccount(serviceUrl) {
  const stamp = new Date().toISOString().replace(/\D/g, '').slice(0, 14);
  const email = `demo-${stamp}-${randomBytes(2).toString('hex')}@example.com`;
  const password = randomBytes(9).toString('base64url');
  const response = await fetch(`${serviceUrl}/api/v1/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, nome: 'Studio Legale Demo' }),
  });
  const body = await response.json().catch(() => ({}));
  if (!response.ok) {
    throw new Error(`the stand-in at ${serviceUrl} refused the demo account: ${body.message ?? response.status}`);
  }
  return { email, password, credits: body.credits };
}
