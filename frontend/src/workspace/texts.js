// Texts that more than one screen writes: each lives here once.

/** The balance as the user card and the purchase dialog show it. */
export const creditsText = (credits) => `${credits} Crediti`;
