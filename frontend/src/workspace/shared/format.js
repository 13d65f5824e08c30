// Sizes and dates as every screen shows them.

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

// A zone is a final "Z", any "+hh:mm" offset, or a "-hh:mm" offset after the time of day.
function hasTimeZone(text) {
  if (/z$/i.test(text) || text.includes('+')) return true;
  const timeOfDay = text.split(/[T ]/)[1] || '';
  return /-\d{2}(:?\d{2})?$/.test(timeOfDay);
}

/** A service timestamp in the user's local time and locale; one without a zone is UTC. */
export function formatDateTime(value) {
  if (value === null || value === undefined || value === '') return MISSING_DATE;
  let text = String(value);
  if (!hasTimeZone(text)) text += 'Z';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? MISSING_DATE : date.toLocaleString();
}
