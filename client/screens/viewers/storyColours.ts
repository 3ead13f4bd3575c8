// Story backgrounds are built only from colours parsed here, never from the server's text: a colour
// is "#rgb", "#rrggbb" or "rgb(r, g, b)" (0-255 each) and is written back as "#rrggbb"; anything
// else gives the default colour of its end of the gradient.

const DEFAULT_START = '#29415f';
const DEFAULT_END = '#17212b';

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
const RGB = /^rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$/i;

function hexByte(value: number): string {
  return value.toString(16).padStart(2, '0');
}

/** The colour a text names, as "#rrggbb", or null when it is no colour of the forms above. */
export function parseStoryColour(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const value = text.trim();
  const hex = HEX.exec(value);
  if (hex) {
    const digits = hex[1].toLowerCase();
    return digits.length === 3 ? `#${[...digits].map((digit) => digit + digit).join('')}` : `#${digits}`;
  }
  const rgb = RGB.exec(value);
  if (!rgb) return null;
  const channels = rgb.slice(1, 4).map(Number);
  if (channels.some((channel) => channel > 255)) return null;
  return `#${channels.map(hexByte).join('')}`;
}

/** The CSS background of a text story: a gradient between its two parsed colours. */
export function storyBackground(story: { background_start: string | null; background_end: string | null }): string {
  const start = parseStoryColour(story.background_start) ?? DEFAULT_START;
  const end = parseStoryColour(story.background_end) ?? DEFAULT_END;
  return `linear-gradient(135deg, ${start}, ${end})`;
}
