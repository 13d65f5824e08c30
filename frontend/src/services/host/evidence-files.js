// The program's own evidence files: what it writes beside a document ("{name}.ots", "{name}.tsr",
// "{name}.tsr.ots") and the bare tokens the verify screen reads (".tst"). They prove documents and
// are none themselves: a walk through a folder leaves them out, where notarizing them would only
// stamp the proofs of the folder's earlier run. A file the user picks on its own is still taken.

/** The endings of the evidence files, compared without regard to case. */
export const EVIDENCE_ENDINGS = ['.ots', '.tsr', '.tsr.ots', '.tst'];

export function isEvidenceFileName(name) {
  const lower = String(name).toLowerCase();
  return EVIDENCE_ENDINGS.some((ending) => lower.endsWith(ending));
}

// Who hears of the evidence files a walk left out: the frame, which tells the user.
let hearLeftOut = () => {};

/** Sets who is told, after each walk that left some out, how many evidence files it left out. */
export function onEvidenceLeftOut(listener) {
  hearLeftOut = listener;
}

/** Tells how many a walk left out, when it left out any. */
export function tellEvidenceLeftOut(count) {
  if (count > 0) hearLeftOut(count);
}

/**
 * The files of a pick in the page's own inputs less the evidence files inside a picked folder
 * (those carry the path they were found under); files picked one by one are all kept.
 * @param {File[]} files
 */
export function withoutFolderEvidence(files) {
  const kept = files.filter((file) => !(file.webkitRelativePath && isEvidenceFileName(file.name)));
  tellEvidenceLeftOut(files.length - kept.length);
  return kept;
}
