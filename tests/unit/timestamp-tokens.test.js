// The run's requests to the time-stamping authority go a few at a time: a task starts only when a
// slot is free, in the order the tasks came, and a task that fails frees its slot like one that ends.
import { describe, expect, it } from 'vitest';
import { slotsOf } from '../../frontend/src/workspace/notarize/timestamp-tokens.js';

const settle = () => new Promise((resolve) => { setTimeout(resolve, 0); });

/** A task that records its start and ends when told to. */
function heldTask(started, name) {
  let end;
  const task = () => {
    started.push(name);
    return new Promise((resolve, reject) => { end = { resolve, reject }; });
  };
  return { task, end: (value) => end.resolve(value), fail: (error) => end.reject(error) };
}

describe('slotsOf', () => {
  it('runs at most the limit at once, the rest in their order as slots free, failures included', async () => {
    const inSlots = slotsOf(2);
    const started = [];
    const tasks = ['a', 'b', 'c', 'd', 'e'].map((name) => heldTask(started, name));
    const outcomes = tasks.map(({ task }) => inSlots(task).then((value) => ({ value }), (error) => ({ error: error.message })));
    await settle();
    expect(started).toEqual(['a', 'b']);

    tasks[1].fail(new Error('scaduta'));
    await settle();
    expect(started).toEqual(['a', 'b', 'c']);
    tasks[0].end('uno');
    await settle();
    expect(started).toEqual(['a', 'b', 'c', 'd']);
    tasks[2].end('tre');
    tasks[3].end('quattro');
    await settle();
    tasks[4].end('cinque');
    expect(await Promise.all(outcomes)).toEqual([
      { value: 'uno' }, { error: 'scaduta' }, { value: 'tre' }, { value: 'quattro' }, { value: 'cinque' },
    ]);
  });
});
