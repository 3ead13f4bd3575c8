// Named points of the start-up on the page's performance timeline ("qir:" + name), so a start can
// be traced from outside (the start-up bench reads them over the developer tools protocol).
export function markStart(name: string, startTime?: number): void {
  try {
    if (startTime === undefined) performance.mark(`qir:${name}`);
    else performance.mark(`qir:${name}`, { startTime });
  } catch {
    // No performance timeline: nothing to mark.
  }
}

let frameMarked = false;

/**
 * The sign-in screen has been put on the page: marks that, the next animation frame (the browser's
 * work for the frame that shows it begins) and the first task after that frame.
 */
export function markSignInShown(): void {
  if (frameMarked) return;
  frameMarked = true;
  markStart('sign-in committed');
  if (typeof requestAnimationFrame !== 'function') return;
  requestAnimationFrame(() => {
    markStart('sign-in frame');
    setTimeout(() => markStart('after sign-in frame'), 0);
  });
}

/** How long the start-up's long tasks are recorded, in ms from the page's start. */
const LONG_TASK_WINDOW_MS = 10000;

/**
 * Records the page's long tasks (50 ms and more) of the start-up as marks named with their
 * length, at their start. Where the browser does not report long tasks, does nothing.
 */
export function watchLongTasks(): void {
  try {
    if (!(PerformanceObserver.supportedEntryTypes ?? []).includes('longtask')) return;
    const observer = new PerformanceObserver((list) => {
      for (const task of list.getEntries()) {
        markStart(`long task ${Math.round(task.duration)} ms at ${Math.round(task.startTime)}`, task.startTime);
      }
    });
    observer.observe({ type: 'longtask' });
    setTimeout(() => observer.disconnect(), Math.max(0, LONG_TASK_WINDOW_MS - performance.now()));
  } catch {
    // No performance observer: nothing to record.
  }
}
