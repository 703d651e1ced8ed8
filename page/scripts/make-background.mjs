// Draws the welcome background: three dark, slanted panels of imagined film stills.
// Deterministic (no randomness) and dependency-free; writes an RGB PNG through node:zlib.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const WIDTH = 1920;
const HEIGHT = 1077;
const OUT = fileURLToPath(new URL('../src/assets/welcome-background.png', import.meta.url));
// The picture covers the 800 x 600 window at about 1070 x 600: a 1x screen
// decodes this copy, a 2x screen the full one.
const SMALL = { width: 1070, height: 600 };
const OUT_SMALL = fileURLToPath(new URL('../src/assets/welcome-background-1x.png', import.meta.url));

const clamp01 = (v) => Math.min(1, Math.max(0, v));
const mix = (a, b, t) => a + (b - a) * t;
const mixRgb = (a, b, t) => [mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t)];
const smooth = (e0, e1, v) => {
  const t = clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
};

// Each panel: a sky gradient, a soft light source and a dark ridge line, like a still from a film.
const PANELS = [
  { sky: [38, 52, 84], horizon: [92, 78, 96], ground: [14, 16, 24], light: [0.2, 0.38, 210, [150, 170, 230]],
    ridge: (x) => 0.62 + 0.05 * Math.sin(x * 7.1) + 0.03 * Math.sin(x * 17.3 + 1) },
  { sky: [70, 40, 26], horizon: [168, 96, 48], ground: [22, 14, 10], light: [0.5, 0.52, 160, [255, 170, 90]],
    ridge: (x) => 0.7 + 0.08 * Math.sin(x * 4.3 + 2) - 0.04 * Math.abs(Math.sin(x * 11.7)) },
  { sky: [20, 50, 54], horizon: [60, 110, 104], ground: [8, 18, 20], light: [0.82, 0.3, 240, [140, 210, 200]],
    ridge: (x) => 0.58 + 0.06 * Math.cos(x * 6.2 + 0.5) + 0.02 * Math.sin(x * 23.0) },
];

// Slanted dividers: x position of divider k at row y. Panels lean right by SLANT pixels over the height.
const SLANT = 260;
const DIVIDERS = [660, 1300];
const GAP = 14;
const dividerX = (k, y) => DIVIDERS[k] - SLANT / 2 + (SLANT * y) / HEIGHT;

function panelColour(p, u, v, px, py) {
  const panel = PANELS[p];
  const ridge = panel.ridge(u);
  let c = v < 0.55 ? mixRgb(panel.sky, panel.horizon, smooth(0, 0.55, v)) : panel.horizon;
  const [lx, ly, radius, tint] = panel.light;
  const d = Math.hypot(px - lx * WIDTH, py - ly * HEIGHT);
  c = mixRgb(c, tint, 0.55 * Math.exp(-((d / radius) ** 2)));
  // Ground below the ridge, with a soft edge.
  c = mixRgb(c, panel.ground, smooth(ridge - 0.004, ridge + 0.004, v));
  // Darken towards the frame's edges like a vignette.
  const vignette = 0.55 + 0.45 * Math.sin(Math.PI * clamp01(v));
  return c.map((ch) => ch * vignette * 0.62);
}

const BASE = [17, 15, 16];
// Quantise to steps of 2 so the gradients deflate well.
const quantise = (v) => Math.round(v / 2) * 2;
const colours = new Float64Array(WIDTH * HEIGHT * 3);
for (let y = 0; y < HEIGHT; y += 1) {
  const d0 = dividerX(0, y);
  const d1 = dividerX(1, y);
  for (let x = 0; x < WIDTH; x += 1) {
    const cx = x + 0.5;
    // Coverage of the gaps between panels, antialiased over one pixel.
    const inGap0 = clamp01(GAP / 2 + 0.5 - Math.abs(cx - d0));
    const inGap1 = clamp01(GAP / 2 + 0.5 - Math.abs(cx - d1));
    const p = cx < d0 ? 0 : cx < d1 ? 1 : 2;
    const left = p === 0 ? -SLANT : p === 1 ? d0 : d1;
    const right = p === 0 ? d0 : p === 1 ? d1 : WIDTH + SLANT;
    const u = (cx - left) / (right - left);
    let c = panelColour(p, u, y / HEIGHT, cx, y);
    c = mixRgb(c, BASE, Math.max(inGap0, inGap1));
    colours.set(c, (y * WIDTH + x) * 3);
  }
}

// Area-average downscale: each target pixel is the mean of the source area it covers.
function downscale(src, sw, sh, dw, dh) {
  const out = new Float64Array(dw * dh * 3);
  const fx = sw / dw;
  const fy = sh / dh;
  for (let y = 0; y < dh; y += 1) {
    for (let x = 0; x < dw; x += 1) {
      const sum = [0, 0, 0];
      let weight = 0;
      for (let sy = Math.floor(y * fy); sy < Math.ceil((y + 1) * fy); sy += 1) {
        const wy = Math.min(sy + 1, (y + 1) * fy) - Math.max(sy, y * fy);
        for (let sx = Math.floor(x * fx); sx < Math.ceil((x + 1) * fx); sx += 1) {
          const w = wy * (Math.min(sx + 1, (x + 1) * fx) - Math.max(sx, x * fx));
          const o = (sy * sw + sx) * 3;
          for (let ch = 0; ch < 3; ch += 1) sum[ch] += src[o + ch] * w;
          weight += w;
        }
      }
      out.set(sum.map((v) => v / weight), (y * dw + x) * 3);
    }
  }
  return out;
}

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function writePng(path, pixels, width, height) {
  // Filter "Up" on every row after the first: smooth vertical gradients leave mostly zeros.
  const stride = 1 + width * 3;
  const raw = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    raw[y * stride] = y === 0 ? 0 : 2;
    for (let i = 0; i < width * 3; i += 1) {
      const v = quantise(pixels[y * width * 3 + i]);
      raw[y * stride + 1 + i] = y === 0 ? v : (v - quantise(pixels[(y - 1) * width * 3 + i])) & 0xff;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  writeFileSync(path, png);
  console.log(`wrote ${path} (${png.length} bytes)`);
}

writePng(OUT, colours, WIDTH, HEIGHT);
writePng(OUT_SMALL, downscale(colours, WIDTH, HEIGHT, SMALL.width, SMALL.height), SMALL.width, SMALL.height);
