// axe-core's WCAG 2.1 A and AA rules run inside a page driven over DevTools: its source is
// evaluated in the page (DevTools evaluation is not held to the page's content-security policy,
// which refuses a script tag of the test's), then run on the whole document as it is shown.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const AXE_SOURCE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
export const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
export const BLOCKING_IMPACTS = ['serious', 'critical'];

let axeSource = null;

/** The violations of the page as shown now: [{id, impact, nodes: [{target, summary}]}]. */
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    axeSource ??= await readFile(AXE_SOURCE, 'utf8');
    await page.evaluate(axeSource);
  }
  return page.evaluate(async (tags) => {
    // Colours are judged as they end up: a theme switched just now is still fading in.
    await Promise.all(document.getAnimations().filter((animation) => animation instanceof CSSTransition)
      .map((animation) => animation.finished.catch(() => null)));
    const { violations } = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'],
    });
    return violations.map(({ id, impact, nodes }) => ({
      id, impact, nodes: nodes.map((node) => ({ target: node.target.join(' '), summary: node.failureSummary })),
    }));
  }, WCAG_TAGS);
}

/** The violations a user of a screen reader, the keyboard or low vision is stopped by. */
export function blockingViolations(violations) {
  return violations.filter((violation) => BLOCKING_IMPACTS.includes(violation.impact));
}

/** How many elements fail at each impact: {critical, serious, moderate, minor}. */
export function countByImpact(violations) {
  const counts = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  for (const { impact, nodes } of violations) counts[impact] += nodes.length;
  return counts;
}
