// Where a floating menu goes: at the anchor, but never so far right or low that `reserve` pixels
// would not fit inside the viewport; never above or left of the viewport's edge.

export interface MenuPoint {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export const MENU_RESERVE: Size = { width: 320, height: 320 };

export function clampMenuPosition(anchor: MenuPoint, viewport: Size, reserve: Size = MENU_RESERVE): MenuPoint {
  return {
    x: Math.max(0, Math.min(anchor.x, viewport.width - reserve.width)),
    y: Math.max(0, Math.min(anchor.y, viewport.height - reserve.height)),
  };
}

/** A row's menu: the row's left edge, 8 px below its bottom, clamped to the viewport. */
export function rowMenuPosition(row: { left: number; bottom: number }, viewport: Size): MenuPoint {
  return clampMenuPosition({ x: row.left, y: row.bottom + 8 }, viewport);
}
