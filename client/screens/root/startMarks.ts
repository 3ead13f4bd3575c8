// Named points of the start-up on the page's performance timeline ("qir:" + name), so a start can
// be traced from outside (the start-up bench reads them over the developer tools protocol).
export function markStart(name: string): void {
  try {
    performance.mark(`qir:${name}`);
  } catch {
    // No performance timeline: nothing to mark.
  }
}
