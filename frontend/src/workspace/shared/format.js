// Sizes and dates as every screen and the verification report show them.

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];
const MISSING_DATE = '--';

/** A byte count in B, KB, MB or GB (steps of 1024), at most two decimals, point as separator. */
export function formatBytes(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return '--';
  if (bytes === 0) return '0 B';
  let unit = 0;
  while (unit < SIZE_UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  // Hundredths first: dividing by a power of two is exact, so halves round upwards reliably.
  const hundredths = Math.round((bytes * 100) / 1024 ** unit);
  return `${hundredths / 100} ${SIZE_UNITS[unit]}`;
}

// One way of writing a moment everywhere (screens, verification report, its verdict): day,
// month, year and time to the second, in Italian time (Europe/Rome, whatever the machine's zone),
// and where a moment is evidence, in UTC beside it.
const FIELDS = {
  day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
};
const ITALIAN_TIME = new Intl.DateTimeFormat('it-IT', { ...FIELDS, timeZone: 'Europe/Rome' });
const UNIVERSAL_TIME = new Intl.DateTimeFormat('it-IT', { ...FIELDS, timeZone: 'UTC' });

/** A moment (ms since the epoch) as {date: "dd/mm/yyyy", time: "hh:mm:ss"} in the formatter's zone. */
function partsOf(formatter, milliseconds) {
  const part = Object.fromEntries(formatter.formatToParts(milliseconds).map(({ type, value }) => [type, value]));
  return { date: `${part.day}/${part.month}/${part.year}`, time: `${part.hour}:${part.minute}:${part.second}` };
}

/** A moment (ms) in Italian time as {date: "dd/mm/yyyy", time: "hh:mm:ss"}. */
export function italianParts(milliseconds) {
  return partsOf(ITALIAN_TIME, milliseconds);
}

/** A moment (ms) in Italian time: "dd/mm/yyyy hh:mm:ss". */
export function formatMoment(milliseconds) {
  const { date, time } = italianParts(milliseconds);
  return `${date} ${time}`;
}

/** A moment (ms) in UTC: "dd/mm/yyyy hh:mm:ss UTC". */
export function formatUtc(milliseconds) {
  const { date, time } = partsOf(UNIVERSAL_TIME, milliseconds);
  return `${date} ${time} UTC`;
}

/** A moment (ms) as evidence: "dd/mm/yyyy hh:mm:ss (ora italiana; dd/mm/yyyy hh:mm:ss UTC)". */
export function formatEvidenceMoment(milliseconds) {
  return `${formatMoment(milliseconds)} (ora italiana; ${formatUtc(milliseconds)})`;
}

// A zone is a final "Z", any "+hh:mm" offset, or a "-hh:mm" offset after the time of day.
function hasTimeZone(text) {
  if (/z$/i.test(text) || text.includes('+')) return true;
  const timeOfDay = text.split(/[T ]/)[1] || '';
  return /-\d{2}(:?\d{2})?$/.test(timeOfDay);
}

/** A service timestamp as ms since the epoch, or null; one without a zone is UTC. */
export function serviceMoment(value) {
  if (value === null || value === undefined || value === '') return null;
  let text = String(value);
  if (!hasTimeZone(text)) text += 'Z';
  const milliseconds = new Date(text).getTime();
  return Number.isNaN(milliseconds) ? null : milliseconds;
}

/** A service timestamp in Italian time (formatMoment); "--" for none. */
export function formatDateTime(value) {
  const milliseconds = serviceMoment(value);
  return milliseconds === null ? MISSING_DATE : formatMoment(milliseconds);
}
