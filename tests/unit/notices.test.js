// Notices: their look per kind, their order, and their timed exit.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { announceRestart, showToast } from '../../frontend/src/workspace/notices.js';

const shown = () => Array.from(document.querySelectorAll('.toast-container .toast'));
const messages = () => shown().map((toast) => toast.lastElementChild.textContent);
const RESTART_NOTICE = "La pagina si è interrotta in modo imprevisto ed è stata ricaricata: le operazioni in corso si sono fermate, controlla l'Archivio prima di ripeterle.";

beforeEach(() => {
  vi.useFakeTimers();
  document.body.replaceChildren();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('showToast', () => {
  it.each([
    ['info', 'toast info', 'ℹ️'],
    ['success', 'toast success', 'ℹ️'],
    ['warning', 'toast warning', '🟡'],
    ['error', 'toast error', '🔴'],
    ['altro', 'toast altro', 'ℹ️'],
  ])('kind %s: classes "%s" and icon %s', (kind, className, icon) => {
    showToast('Messaggio', kind);
    const [toast] = shown();
    expect(toast.className).toBe(className);
    expect(toast.textContent).toBe(`${icon} Messaggio`);
  });

  it('is an info notice by default', () => {
    showToast('Messaggio');
    expect(shown()[0].className).toBe('toast info');
  });

  it('shows mark-up characters in the message literally', () => {
    showToast('<img src=x onerror="alert(1)"> & <b>grassetto</b>', 'error');
    const [toast] = shown();
    expect(toast.querySelector('img, b')).toBeNull();
    expect(toast.lastElementChild.textContent).toBe('<img src=x onerror="alert(1)"> & <b>grassetto</b>');
  });

  it('creates one notice area, last in the body, and keeps it when empty', () => {
    const dialog = document.createElement('div');
    document.body.append(dialog);
    showToast('uno');
    showToast('due');
    expect(document.querySelectorAll('.toast-container')).toHaveLength(1);
    expect(document.body.lastElementChild.className).toBe('toast-container');
    vi.advanceTimersByTime(4500 + 300);
    expect(shown()).toHaveLength(0);
    expect(document.querySelectorAll('.toast-container')).toHaveLength(1);
  });

  it('stacks quick notices with the newest last; each fades after its own time and is removed 300 ms later', () => {
    showToast('primo');
    vi.advanceTimersByTime(100);
    showToast('secondo');
    vi.advanceTimersByTime(100);
    showToast('terzo');
    expect(messages()).toEqual(['primo', 'secondo', 'terzo']);

    vi.advanceTimersByTime(4500 - 200 - 1);
    expect(shown()[0].style.opacity).toBe('');
    vi.advanceTimersByTime(1);
    const [first] = shown();
    expect([first.style.opacity, first.style.transform, first.style.transition])
      .toEqual(['0', 'translateX(100%)', 'all 0.3s ease']);
    expect(messages()).toEqual(['primo', 'secondo', 'terzo']);

    vi.advanceTimersByTime(300 - 1);
    expect(messages()).toEqual(['primo', 'secondo', 'terzo']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['secondo', 'terzo']);
    vi.advanceTimersByTime(100);
    expect(messages()).toEqual(['terzo']);
    vi.advanceTimersByTime(100);
    expect(messages()).toEqual([]);
  });

  it('honours a display time of its own', () => {
    showToast('lungo', 'info', 10000);
    vi.advanceTimersByTime(10000 + 300 - 1);
    expect(messages()).toEqual(['lungo']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual([]);
  });

  it('keeps only the five newest of a flood of notices, in order, and they still leave', () => {
    for (let n = 1; n <= 1000; n += 1) showToast(`Prova ${n} salvata`);
    expect(messages()).toEqual([996, 997, 998, 999, 1000].map((n) => `Prova ${n} salvata`));
    vi.advanceTimersByTime(4500 + 300);
    expect(messages()).toEqual([]);
  });

  it('drops plain notices before an error or a warning when the corner is full', () => {
    showToast('Errore di rete', 'error');
    showToast('Attenzione', 'warning');
    for (let n = 1; n <= 10; n += 1) showToast(`Prova ${n} salvata`);
    expect(messages()).toEqual(['Errore di rete', 'Attenzione', 'Prova 8 salvata', 'Prova 9 salvata', 'Prova 10 salvata']);
  });

  it('returns at once', () => {
    expect(showToast('subito')).toBeUndefined();
    expect(messages()).toEqual(['subito']);
  });
});

describe('announceRestart', () => {
  afterEach(() => {
    delete globalThis.qvHost;
  });

  // What the host answers to the page's start-up question, and whether the notice shows.
  it.each([
    ['the host loaded the page again', () => Promise.resolve(true), true],
    ['no restart', () => Promise.resolve(false), false],
    ['a host that does not know the command', () => Promise.reject('Command take_restart_notice not found'), false],
    ['no host at all', null, false],
  ])('%s', async (_, answer, expected) => {
    const calls = [];
    if (answer) {
      globalThis.qvHost = { invoke: (command, args) => { calls.push([command, args]); return answer(); } };
    }
    await announceRestart();
    expect(calls).toEqual(answer ? [['take_restart_notice', undefined]] : []);
    expect(messages()).toEqual(expected ? [RESTART_NOTICE] : []);
    if (!expected) return;
    expect(shown()[0].className).toBe('toast warning');
    vi.advanceTimersByTime(15000 + 300 - 1);
    expect(messages()).toEqual([RESTART_NOTICE]);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual([]);
  });
});
