// The page's one controller. Its methods live in one module per screen or concern, grouped in a
// folder per screen, and are installed on the class here, so no file holds the whole app; the
// frame (frame.js) calls each screen's set-up in turn.
import frame from './frame.js';
import notices from './notices.js';
import session from './session.js';
import notarizeScreen from './notarize/screen.js';
import notarizeIntake from './notarize/intake.js';
import queueView from './notarize/queue-view.js';
import batchRun from './notarize/batch-run.js';
import archive from './archive/archive.js';
import proofSync from './archive/proof-sync.js';
import verify from './verify/verify.js';
import explorerNavigation from './explorer/navigation.js';
import explorerRows from './explorer/rows.js';
import explorerSelection from './explorer/selection.js';
import creditPackages from './credits/packages.js';
import checkout from './credits/checkout.js';

const SCREEN_MODULES = [
  frame, notices, session,
  notarizeScreen, notarizeIntake, queueView, batchRun,
  archive, proofSync,
  verify,
  explorerNavigation, explorerRows, explorerSelection,
  creditPackages, checkout,
];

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
