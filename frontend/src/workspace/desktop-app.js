// The page's one controller. Its methods live in one module per screen or
// concern and are installed on the class here, so no file holds the whole app.
import frame from './frame.js';
import notices from './notices.js';
import session from './session.js';
import notarize from './notarize.js';
import archive from './archive.js';
import verify from './verify.js';
import proofSync from './proof-sync.js';
import explorer from './explorer.js';
import credits from './credits.js';

export const SCREEN_MODULES = [frame, notices, session, notarize, archive, proofSync, verify, explorer, credits];

export class DesktopApp {
  constructor() {
    this.construct();
  }
}

for (const methods of SCREEN_MODULES) {
  for (const [name, fn] of Object.entries(methods)) {
    if (Object.prototype.hasOwnProperty.call(DesktopApp.prototype, name)) {
      throw new Error(`DesktopApp method defined twice: ${name}`);
    }
    DesktopApp.prototype[name] = fn;
  }
}
