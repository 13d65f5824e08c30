// Texts that more than one screen writes: each lives here once.

/** The balance as the user card and the purchase dialog show it. */
export const creditsText = (credits) => `${credits} Crediti`;

/**
 * Where a proof the page hands over lands: the host saves every download into the user's
 * downloads folder. Every notice about a saved proof names the place through this text.
 */
export const proofPlaceText = 'nella cartella dei download';

/** Where a proof lands when the host writes it beside the document it proves. */
export const proofBesideText = 'nella cartella originale';

/** Why a document that changed on disk after the user chose it has no fingerprint. */
export const changedAfterChoiceText = 'File modificato dopo la scelta: sceglierlo di nuovo';

/** The notice of a failure no code of the page took care of (an error, a rejected promise). */
export const unexpectedErrorText = (message) => `Si è verificato un errore imprevisto: ${message}`;

/**
 * The notice of the program's evidence files a folder walk or the explorer's selection left out
 * (they prove documents, and are none): `from` is 'cartella' or 'selezione'.
 */
export const evidenceLeftOutText = (count, from) => (count === 1
  ? `1 file di prova (.ots, .tsr) escluso dalla ${from}`
  : `${count} file di prova (.ots, .tsr) esclusi dalla ${from}`);

/**
 * Where a completed proof went beside its document, by the host's outcome: written or replaced
 * there, or kept, when the proof there already held all of it.
 */
export const proofBesideSavedText = (fileName, outcome) => (outcome === 'kept'
  ? `La prova accanto al documento era già aggiornata: ${fileName}`
  : `Prova aggiornata accanto al documento: ${fileName}`);

/** Why a completed proof was not put beside its document: the document is not the one notarized. */
export const documentChangedText = (documentName) => `${documentName} è stato modificato dopo la notarizzazione: `
  + 'la prova completata non è stata messa accanto al documento.';
