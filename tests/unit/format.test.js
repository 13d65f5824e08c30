// Sizes and dates as every screen shows them.
import { describe, expect, it } from 'vitest';

import {
  formatBytes, formatDateTime, formatEvidenceMoment, italianParts,
} from '../../frontend/src/workspace/shared/format.js';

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

describe('dates and times', () => {
  // Rome is an hour ahead of UTC in winter and two in summer, whatever the machine's zone.
  it.each([
    ['no zone: read as UTC', '2025-03-01T10:00:00', '01/03/2025 11:00:00'],
    ['a final Z', '2025-03-01T10:00:00Z', '01/03/2025 11:00:00'],
    ['a positive offset', '2025-03-01T10:00:00+01:00', '01/03/2025 10:00:00'],
    ['a negative offset', '2025-03-01T10:00:00-02:00', '01/03/2025 13:00:00'],
    ['fractions of a second, no zone', '2025-03-01T10:00:05.250', '01/03/2025 11:00:05'],
    ['a blank instead of the T, no zone', '2025-03-01 10:00:00', '01/03/2025 11:00:00'],
    ['summer time, across midnight', '2025-07-01T22:59:59Z', '02/07/2025 00:59:59'],
  ])('a service timestamp with %s is written in Italian time', (_, value, text) => {
    expect(formatDateTime(value)).toBe(text);
  });

  it.each([[null], [undefined], [''], ['non è una data']])('%j gives "--"', (value) => {
    expect(formatDateTime(value)).toBe('--');
  });

  it('writes evidence in Italian time with UTC beside it, and the verdict\'s date and time apart', () => {
    const moment = Date.UTC(2026, 11, 17, 6, 40, 0);
    expect(formatEvidenceMoment(moment)).toBe('17/12/2026 07:40:00 (ora italiana; 17/12/2026 06:40:00 UTC)');
    expect(italianParts(moment)).toEqual({ date: '17/12/2026', time: '07:40:00' });
  });
});
