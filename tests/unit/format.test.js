// Sizes and dates as every screen shows them.
import { describe, expect, it } from 'vitest';

import { formatBytes, formatDateTime } from '../../frontend/src/workspace/shared/format.js';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1152, '1.13 KB'], // 1.125: the half rounds upwards
    [1536, '1.5 KB'],
    [1048575, '1024 KB'], // rounding may reach 1024 of the smaller unit
    [1048576, '1 MB'],
    [5 * 1024 * 1024 + 5 * 10486, '5.05 MB'],
    [1073741824, '1 GB'],
    [1024 ** 4, '1024 GB'],
    [5 * 1024 ** 4, '5120 GB'],
    [1024 ** 3 - 1, '1024 MB'],
  ])('%i bytes → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('writes a point as the decimal separator whatever the locale', () => {
    expect(formatBytes(1536)).not.toContain(',');
  });

  it.each([[-1], [Number.NaN], [undefined], ['1024']])('%s is not a size: "--"', (value) => {
    expect(formatBytes(value)).toBe('--');
  });
});

describe('formatDateTime', () => {
  const local = (utcMillis) => new Date(utcMillis).toLocaleString();
  const TEN_UTC = Date.UTC(2025, 2, 1, 10, 0, 0);

  it.each([
    ['no zone: read as UTC', '2025-03-01T10:00:00', TEN_UTC],
    ['a final Z', '2025-03-01T10:00:00Z', TEN_UTC],
    ['a positive offset', '2025-03-01T10:00:00+01:00', Date.UTC(2025, 2, 1, 9, 0, 0)],
    ['a negative offset', '2025-03-01T10:00:00-02:00', Date.UTC(2025, 2, 1, 12, 0, 0)],
    ['fractions of a second, no zone', '2025-03-01T10:00:00.250', TEN_UTC + 250],
    ['a blank instead of the T, no zone', '2025-03-01 10:00:00', TEN_UTC],
  ])('%s', (_, value, utcMillis) => {
    expect(formatDateTime(value)).toBe(local(utcMillis));
  });

  it.each([[null], [undefined], [''], ['non è una data']])('%j gives "--"', (value) => {
    expect(formatDateTime(value)).toBe('--');
  });

  it('shows the seconds', () => {
    const text = formatDateTime('2025-03-01T10:00:05');
    expect(text).toBe(new Date(TEN_UTC + 5000).toLocaleString());
    expect(text).toMatch(/:05\b/);
  });
});
