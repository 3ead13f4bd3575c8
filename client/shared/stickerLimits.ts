// The limits of an animated (Lottie) sticker file, shared by the client and the development server.
// Pure TypeScript: no DOM and no Node imports, so both sides import this file as it is. A file past
// any of them would cost every reader's window seconds to build.

type Json = Record<string, unknown>;

/** The most bytes of a sticker file read from the server. */
export const STICKER_BODY_LIMIT = 64 * 1024;
/** The most bytes a sticker's JSON text may have, inflated or plain. */
export const STICKER_TEXT_LIMIT = 2 * 1024 * 1024;
/** The most layers a sticker may build, those of nested compositions counted each time they are used. */
export const STICKER_LAYER_LIMIT = 1000;

/**
 * The layers an animation builds, counted up to just past `limit`: each layer once, and a layer that
 * uses a nested composition (an asset with layers, by `refId`) adds that composition's layers every
 * time it is used. A composition that uses itself, directly or not, counts as past the limit.
 */
export function countStickerLayers(animation: Json, limit: number = STICKER_LAYER_LIMIT): number {
  const past = limit + 1;
  const compositions = new Map<string, unknown[]>();
  if (Array.isArray(animation.assets)) {
    for (const asset of animation.assets as unknown[]) {
      if (!asset || typeof asset !== 'object') continue;
      const { id, layers } = asset as Json;
      if ((typeof id === 'string' || typeof id === 'number') && Array.isArray(layers)) compositions.set(String(id), layers);
    }
  }
  const counted = new Map<string, number>();
  const open = new Set<string>();
  function count(layers: unknown[]): number {
    let total = 0;
    for (const layer of layers) {
      total += 1;
      const ref = layer && typeof layer === 'object' ? (layer as Json).refId : undefined;
      const key = typeof ref === 'string' || typeof ref === 'number' ? String(ref) : null;
      const nested = key === null ? undefined : compositions.get(key);
      if (key !== null && nested) {
        if (open.has(key)) return past;
        let inner = counted.get(key);
        if (inner === undefined) {
          open.add(key);
          inner = count(nested);
          open.delete(key);
          counted.set(key, inner);
        }
        total += inner;
      }
      if (total >= past) return past;
    }
    return total;
  }
  return count(Array.isArray(animation.layers) ? (animation.layers as unknown[]) : []);
}
