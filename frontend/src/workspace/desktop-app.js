// The page's one controller, published as the page-global `app`. The screens' code lives in one
// module per screen or concern (a folder per screen) as plain functions that take the controller
// first and call each other through imports, so every dependency is an import line. The table
// below publishes those functions as the controller's methods (app.showToast(...), ...) for the
// host and the tests; the page's own code never calls through it. A name listed twice, or taken
// from two modules, does not load: the import bindings are unique.
import {
  construct, initElements, initEventListeners, switchTab, initTheme, toggleTheme,
} from './frame.js';
import { showToast, announceRestart } from './notices.js';
import {
  initSessionElements, initSessionEvents, showLoginModal, checkAuthentication, sessionCheckFailed,
  handleLogin, handleRegister, enterSession, switchAuthTab, handleLogout, showCredits,
  refreshUserCredits, setApiBadge, showServiceOffline, checkApiHealth,
} from './session.js';
import {
  initNotarizeElements, initNotarizeEvents, bindNotarizeIntake, pickFolderThroughHost, renderMethodInfo,
} from './notarize/screen.js';
import {
  handleFileSelect, takeIntoQueue, createQueueItem, clearBatchQueue, removeQueueItem,
} from './notarize/intake.js';
import {
  bindQueueTable, requestQueueRender, drawQueue, renderBatchQueue, renderBatchProgress, queueRowFor,
} from './notarize/queue-view.js';
import {
  processBatchQueue, dropFromBatchRun,
} from './notarize/batch-run.js';
import {
  initArchiveElements, initArchiveEvents, runArchiveAction, loadArchive, clearArchive,
  showArchiveCounts, renderArchiveTable, drawArchiveRows, buildArchiveRow,
  findArchiveRecord, downloadOts, downloadCert, deleteFileRecord,
} from './archive/archive.js';
import { completeArchiveProofs, refreshProofsInBitcoin, isRecordInBitcoin } from './archive/proof-sync.js';
import {
  initVerifyElements, initVerifyEvents, verifyFiles, verifyDocumentHash, verifyCardWriter,
  clearVerifyCard, verifyFile, verifyLookupBox, verifyProofFile, verifyProofBox, saveCompletedProof,
  keepReceivedProof, verifyErrorLine, verifyFoundBox, verifyNotFoundBox,
} from './verify/verify.js';
import {
  initExplorerElements, initExplorerEvents, openExplorerRoot, navigateIntoFolder,
  navigateUpExplorer, renderExplorerDirectory, explorerHostPath, listExplorerFolder, clearExplorer,
} from './explorer/navigation.js';
import { bindExplorerTable, drawExplorerRows } from './explorer/rows.js';
import {
  toggleExplorerSelection, selectAllExplorerFiles, updateExplorerActionButtons, findExplorerFile,
  explorerRelativePath, addSingleExplorerFileToBatch, addSelectedExplorerFilesToBatch,
} from './explorer/selection.js';
import {
  initCreditsElements, initCreditsEvents, openBuyCreditsPage, showBuyPhase, closeBuyCreditsModal,
} from './credits/packages.js';
import {
  selectPackage, showOrderFailed, drawInvoiceQr, fillCheckout, startPaymentPolling, checkPayment,
  confirmPayment, showPaymentFailed, stopPaymentPolling, copyBolt11,
} from './credits/checkout.js';

const OPERATIONS = {
  initElements, initEventListeners, switchTab, initTheme, toggleTheme,
  showToast, announceRestart,
  initSessionElements, initSessionEvents, showLoginModal, checkAuthentication, sessionCheckFailed,
  handleLogin, handleRegister, enterSession, switchAuthTab, handleLogout, showCredits,
  refreshUserCredits, setApiBadge, showServiceOffline, checkApiHealth,
  initNotarizeElements, initNotarizeEvents, bindNotarizeIntake, pickFolderThroughHost, renderMethodInfo,
  handleFileSelect, takeIntoQueue, createQueueItem, clearBatchQueue, removeQueueItem,
  bindQueueTable, requestQueueRender, drawQueue, renderBatchQueue, renderBatchProgress, queueRowFor,
  processBatchQueue, dropFromBatchRun,
  initArchiveElements, initArchiveEvents, runArchiveAction, loadArchive, clearArchive,
  showArchiveCounts, renderArchiveTable, drawArchiveRows, buildArchiveRow,
  findArchiveRecord, downloadOts, downloadCert, deleteFileRecord,
  completeArchiveProofs, refreshProofsInBitcoin, isRecordInBitcoin,
  initVerifyElements, initVerifyEvents, verifyFiles, verifyDocumentHash, verifyCardWriter,
  clearVerifyCard, verifyFile, verifyLookupBox, verifyProofFile, verifyProofBox, saveCompletedProof,
  keepReceivedProof, verifyErrorLine, verifyFoundBox, verifyNotFoundBox,
  initExplorerElements, initExplorerEvents, openExplorerRoot, navigateIntoFolder,
  navigateUpExplorer, renderExplorerDirectory, explorerHostPath, listExplorerFolder, clearExplorer,
  bindExplorerTable, drawExplorerRows,
  toggleExplorerSelection, selectAllExplorerFiles, updateExplorerActionButtons, findExplorerFile,
  explorerRelativePath, addSingleExplorerFileToBatch, addSelectedExplorerFilesToBatch,
  initCreditsElements, initCreditsEvents, openBuyCreditsPage, showBuyPhase, closeBuyCreditsModal,
  selectPackage, showOrderFailed, drawInvoiceQr, fillCheckout, startPaymentPolling, checkPayment,
  confirmPayment, showPaymentFailed, stopPaymentPolling, copyBolt11,
};

export class DesktopApp {
  constructor() {
    construct(this);
  }
}

for (const [name, operation] of Object.entries(OPERATIONS)) {
  DesktopApp.prototype[name] = function forward(...args) {
    return operation(this, ...args);
  };
}
