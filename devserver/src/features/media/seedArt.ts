// The seed catalogue's artwork, made in code: small animated GIFs of coloured squares and Lottie
// stickers of simple animated shapes.

import { encodeGif, type GifFrame, type Rgb } from './gif';

const SIZE = 48;
const DELAY_CS = 12;

const PALETTE: readonly Rgb[] = [
  [0x17, 0x21, 0x2b], // 0 background
  [0xe5, 0x39, 0x35], // 1 red
  [0x43, 0xa0, 0x47], // 2 green
  [0x1e, 0x88, 0xe5], // 3 blue
  [0xfd, 0xd8, 0x35], // 4 yellow
  [0x8e, 0x24, 0xaa], // 5 purple
  [0xff, 0xff, 0xff], // 6 white
  [0xfb, 0x8c, 0x00], // 7 orange
];

function blankFrame(): Uint8Array {
  return new Uint8Array(SIZE * SIZE);
}

function fillRect(px: Uint8Array, x: number, y: number, w: number, h: number, colour: number): void {
  for (let row = Math.max(0, y); row < Math.min(SIZE, y + h); row += 1) {
    for (let col = Math.max(0, x); col < Math.min(SIZE, x + w); col += 1) px[row * SIZE + col] = colour;
  }
}

function frames(count: number, draw: (px: Uint8Array, step: number) => void): GifFrame[] {
  return Array.from({ length: count }, (_, step) => {
    const px = blankFrame();
    draw(px, step);
    return { indices: px, delayCs: DELAY_CS };
  });
}

export interface SeedGif {
  readonly slug: string;
  readonly titleRu: string;
  readonly titleEn: string;
  readonly category: string;
  readonly frames: GifFrame[];
}

export interface SeedGifCategory {
  readonly slug: string;
  readonly nameRu: string;
  readonly nameEn: string;
}

export const GIF_CATEGORIES: readonly SeedGifCategory[] = [
  { slug: 'motion', nameRu: 'Движение', nameEn: 'Motion' },
  { slug: 'colours', nameRu: 'Цвета', nameEn: 'Colours' },
];

export function seedGifs(): SeedGif[] {
  return [
    {
      slug: 'bounce',
      titleRu: 'Прыгающий квадрат',
      titleEn: 'Bouncing square',
      category: 'motion',
      frames: frames(8, (px, step) => {
        const heights = [30, 22, 14, 8, 6, 8, 14, 22];
        fillRect(px, 16, heights[step], 16, 16, 1);
        fillRect(px, 0, 44, SIZE, 4, 6);
      }),
    },
    {
      slug: 'slide',
      titleRu: 'Бегущий квадрат',
      titleEn: 'Sliding square',
      category: 'motion',
      frames: frames(8, (px, step) => fillRect(px, step * 4 + 2, 16, 16, 16, 3)),
    },
    {
      slug: 'pulse',
      titleRu: 'Пульс',
      titleEn: 'Pulse',
      category: 'colours',
      frames: frames(6, (px, step) => {
        const half = [6, 10, 14, 18, 14, 10][step];
        fillRect(px, 24 - half, 24 - half, half * 2, half * 2, 2);
      }),
    },
    {
      slug: 'spin',
      titleRu: 'Карусель цветов',
      titleEn: 'Colour wheel',
      category: 'colours',
      frames: frames(4, (px, step) => {
        const colours = [1, 4, 3, 5];
        const quad = (i: number): number => colours[(i + step) % 4];
        fillRect(px, 4, 4, 20, 20, quad(0));
        fillRect(px, 24, 4, 20, 20, quad(1));
        fillRect(px, 24, 24, 20, 20, quad(2));
        fillRect(px, 4, 24, 20, 20, quad(3));
      }),
    },
    {
      slug: 'blink',
      titleRu: 'Мигалка',
      titleEn: 'Blinker',
      category: 'colours',
      frames: frames(4, (px, step) => fillRect(px, 8, 8, 32, 32, [7, 0, 4, 0][step])),
    },
  ];
}

export function renderGif(gif: SeedGif): Uint8Array {
  return encodeGif({ width: SIZE, height: SIZE, palette: PALETTE, frames: gif.frames });
}

// Lottie stickers: one shape layer per sticker, 512×512, 60 frames at 30 fps, looping.

type Vec = number[];
type Keyframe = { t: number; s: Vec; i?: unknown; o?: unknown };

const FRAMES = 60;

function ease(dims: number): { i: unknown; o: unknown } {
  return {
    i: { x: Array(dims).fill(0.667), y: Array(dims).fill(1) },
    o: { x: Array(dims).fill(0.333), y: Array(dims).fill(0) },
  };
}

function animated(points: Array<[number, Vec]>): { a: 1; k: Keyframe[] } {
  return {
    a: 1,
    k: points.map(([t, s], i) => (i < points.length - 1 ? { t, s, ...ease(s.length) } : { t, s })),
  };
}

function still(value: number | Vec): { a: 0; k: number | Vec } {
  return { a: 0, k: value };
}

function colour(hex: string): Vec {
  const n = Number.parseInt(hex.slice(1), 16);
  return [((n >> 16) & 0xff) / 255, ((n >> 8) & 0xff) / 255, (n & 0xff) / 255, 1];
}

function groupTransform(): Record<string, unknown> {
  return { ty: 'tr', p: still([0, 0]), a: still([0, 0]), s: still([100, 100]), r: still(0), o: still(100) };
}

function shapeLayer(name: string, shape: Record<string, unknown>, fill: string, ks: Record<string, unknown>): Record<string, unknown> {
  return {
    ddd: 0,
    ind: 1,
    ty: 4,
    nm: name,
    sr: 1,
    ks: {
      o: still(100),
      r: still(0),
      p: still([256, 256, 0]),
      a: still([0, 0, 0]),
      s: still([100, 100, 100]),
      ...ks,
    },
    ao: 0,
    shapes: [
      {
        ty: 'gr',
        nm: name,
        it: [shape, { ty: 'fl', c: still(colour(fill)), o: still(100), r: 1 }, groupTransform()],
      },
    ],
    ip: 0,
    op: FRAMES,
    st: 0,
    bm: 0,
  };
}

function animation(name: string, layer: Record<string, unknown>): Record<string, unknown> {
  return { v: '5.7.4', fr: 30, ip: 0, op: FRAMES, w: 512, h: 512, nm: name, ddd: 0, assets: [], layers: [layer] };
}

export interface SeedSticker {
  readonly slug: string;
  readonly title: string;
  readonly emoji: string;
  /** Which of the two stored variants the catalogue lists as the sticker's address. */
  readonly listed: 'tgs' | 'json';
  readonly lottie: Record<string, unknown>;
}

export function seedStickers(): SeedSticker[] {
  return [
    {
      slug: 'heartbeat',
      title: 'Сердцебиение',
      emoji: '❤️',
      listed: 'tgs',
      lottie: animation(
        'heartbeat',
        shapeLayer('circle', { ty: 'el', p: still([0, 0]), s: still([260, 260]) }, '#e53935', {
          s: animated([
            [0, [100, 100, 100]],
            [15, [125, 125, 100]],
            [30, [100, 100, 100]],
            [45, [115, 115, 100]],
            [60, [100, 100, 100]],
          ]),
        }),
      ),
    },
    {
      slug: 'star',
      title: 'Звезда',
      emoji: '⭐',
      listed: 'tgs',
      lottie: animation(
        'star',
        shapeLayer(
          'star',
          { ty: 'sr', sy: 1, d: 1, pt: still(5), p: still([0, 0]), r: still(0), ir: still(80), is: still(0), or: still(180), os: still(0) },
          '#fdd835',
          {
            r: animated([
              [0, [0]],
              [60, [360]],
            ]),
          },
        ),
      ),
    },
    {
      slug: 'jump',
      title: 'Прыжок',
      emoji: '🟦',
      listed: 'json',
      lottie: animation(
        'jump',
        shapeLayer('box', { ty: 'rc', p: still([0, 0]), s: still([180, 180]), r: still(36) }, '#1e88e5', {
          p: animated([
            [0, [256, 330, 0]],
            [30, [256, 180, 0]],
            [60, [256, 330, 0]],
          ]),
        }),
      ),
    },
    {
      slug: 'fade',
      title: 'Мерцание',
      emoji: '🟢',
      listed: 'json',
      lottie: animation(
        'fade',
        shapeLayer('dot', { ty: 'el', p: still([0, 0]), s: still([300, 300]) }, '#43a047', {
          o: animated([
            [0, [100]],
            [30, [25]],
            [60, [100]],
          ]),
        }),
      ),
    },
  ];
}

/** A still 180×320 story picture: diagonal colour bands with a light square, one per variant. */
export function storyPicture(variant: number): Uint8Array {
  const width = 180;
  const height = 320;
  const bands = [
    [1, 7, 4],
    [3, 5, 2],
    [2, 4, 7],
  ][Math.abs(variant) % 3];
  const px = new Uint8Array(width * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const inSquare = x >= 50 && x < 130 && y >= 120 && y < 200;
      px[y * width + x] = inSquare ? 6 : bands[Math.floor((x + y) / 60) % bands.length];
    }
  }
  return encodeGif({ width, height, palette: PALETTE, frames: [{ indices: px, delayCs: 0 }] });
}
