// Test setup for interface code running in happy-dom.
// lottie-web asks a canvas for a 2D context when it loads; happy-dom has none.
if (typeof HTMLCanvasElement !== 'undefined') {
  const proto = HTMLCanvasElement.prototype as unknown as { getContext: () => unknown };
  proto.getContext = () =>
    new Proxy(
      {},
      {
        get: (_t, name) => (name === 'canvas' ? document.createElement('canvas') : () => undefined),
      },
    );
}
