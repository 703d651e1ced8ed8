import { describe, expect, it } from 'vitest';
import { clampPercent, formatBytes, formatSpeed } from '../../src/format/bytes';

const MIB = 1_048_576;

describe('formatBytes', () => {
  it.each<[number | null | undefined, string]>([
    [undefined, '0 MB'],
    [null, '0 MB'],
    [0, '0 MB'],
    [NaN, '0 MB'],
    [1, '0 MB'],
    [734 * MIB, '734 MB'],
    [734.5 * MIB, '735 MB'], // halves go up
    [512 * MIB, '512 MB'],
    [1024 * MIB, '1024 MB'], // exactly 1024 MiB is not yet "greater than"
    [1024 * MIB + 1, '1.0 GB'],
    [1.5 * 1024 * MIB, '1.5 GB'],
    [1.45 * 1024 * MIB, '1.5 GB'],
    [2 * 1024 * MIB, '2.0 GB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatSpeed', () => {
  it.each<[number | null | undefined, string]>([
    [undefined, ''],
    [0, ''],
    [12.5 * MIB, '12.5 MB/s'],
    [0.05 * MIB, '0.1 MB/s'],
    [3 * MIB, '3.0 MB/s'],
  ])('%s bytes/s read "%s"', (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });
});

describe('clampPercent', () => {
  it.each<[number | null | undefined, number]>([
    [undefined, 0],
    [null, 0],
    [NaN, 0],
    [-5, 0],
    [42.5, 42.5],
    [150, 100],
    [Infinity, 100],
  ])('%s draws as %s', (percent, drawn) => {
    expect(clampPercent(percent)).toBe(drawn);
  });
});
