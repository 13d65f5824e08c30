// What the user is told of a failure the service layer or the platform reported.

/** The failure's own text ('' when it has none). */
export function messageOfFailure(failure) {
  if (typeof failure === 'string') return failure;
  return failure && failure.message ? String(failure.message) : '';
}

/** The failure's own text, or the failure itself written out when it has none. */
export function describeFailure(failure) {
  return messageOfFailure(failure) || String(failure);
}
