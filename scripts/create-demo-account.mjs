// Creates a demo account at the local stand-in and prints how to sign in with it.
// Usage: node scripts/create-demo-account.mjs   (the stand-in's port comes from QV_DEV_PORT)
import { APP_SERVICE_URL } from './lib/app-driver.js';
import { createDemoAccount } from './lib/demo-account.js';

const account = await createDemoAccount(APP_SERVICE_URL);
console.log(`demo account at the local stand-in (${account.credits} credits):`);
console.log(`  e-mail:   ${account.email}`);
console.log(`  password: ${account.password}`);
