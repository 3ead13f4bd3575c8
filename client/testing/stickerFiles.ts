// Generated sticker files for tests: a Lottie animation of any number of small shape layers, as the
// bytes of its JSON text (gzip them for a ".tgs").

/** The JSON bytes of an animation with `count` top-level shape layers, each a filled square. */
export function manyLayerSticker(count: number): Uint8Array {
  const layers = Array.from({ length: count }, () => ({
    ddd: 0,
    ty: 4,
    ks: { o: { a: 0, k: 100 }, p: { a: 0, k: [256, 256, 0] } },
    shapes: [
      { ty: 'rc', p: { a: 0, k: [0, 0] }, s: { a: 0, k: [8, 8] }, r: { a: 0, k: 0 } },
      { ty: 'fl', c: { a: 0, k: [1, 0, 0, 1] }, o: { a: 0, k: 100 } },
    ],
    ip: 0,
    op: 60,
    st: 0,
  }));
  return new TextEncoder().encode(JSON.stringify({ v: '5.7.4', fr: 60, ip: 0, op: 60, w: 512, h: 512, nm: 'many', layers }));
}
