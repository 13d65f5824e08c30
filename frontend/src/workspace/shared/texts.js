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
