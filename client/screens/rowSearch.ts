// Shared by the windowed lists (thread and dialog list): rows laid out top to bottom, each starting
// at its offset in `tops`.

/** The row covering offset `y` (a gap belongs to the row above it); the first or last row outside the list; -1 when empty. */
export function rowAt(layout: { readonly tops: readonly number[] }, y: number): number {
  const count = layout.tops.length;
  if (count === 0) return -1;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (layout.tops[mid] <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}
