// A replay file written here by the format's own description
// (docs/replay-format.md), independently of the host's writer: a small race
// whose every lap is known, for the replay page's own checks (the decoder,
// its stop at damage, the standings it works out) without a host.
import zlib from 'node:zlib';

const magic = [0x4f, 0x56, 0x52, 0x50, 0x0d, 0x0a, 0x1a, 0x0a];
export const Rec = { SYNC: 1, CHECK: 2, SESSION: 3, CAR: 4, LEFT: 5, START: 6, GREEN: 7, FLAG: 8, LAP: 9,
  LAP_BACK: 10, FINISH: 11, TRACK_LENGTH: 12, POSITIONS: 13, END: 14 };

function uv(n) {
  const out = [];
  let v = BigInt(n);
  do {
    let b = Number(v & 0x7fn);
    v >>= 7n;
    if (v > 0n) b |= 0x80;
    out.push(b);
  } while (v > 0n);
  return out;
}
const sv = (n) => uv(n >= 0 ? 2 * n : -2 * n - 1);
const str = (s) => { const b = [...Buffer.from(s, 'utf8')]; return [...uv(b.length), ...b]; };

// Blocks of records with their tick fields relative to the record before,
// each closed by its CHECK; offsets of every block kept for the damage tests.
export class ReplayWriter {
  constructor(ticksPerSecond = 30) {
    this.bytes = [...magic, 1, ticksPerSecond];
    this.blockStarts = [];
    this.block = null;
  }
  begin(tick) {
    this.block = [];
    this.tick = tick;
    this.blockStarts.push(this.bytes.length);
    this.frame(Rec.SYNC, [...uv(tick)]);
  }
  frame(type, payload) { this.block.push(type, ...uv(payload.length), ...payload); }
  record(type, tick, fields = []) {
    if (tick < this.tick) throw new Error('ticks go backwards');
    this.lastRecordAt = this.bytes.length + this.block.length;
    this.frame(type, [...uv(tick - this.tick), ...fields]);
    this.tick = tick;
  }
  end() {
    const crc = zlib.crc32(Buffer.from(this.block));
    this.frame(Rec.CHECK, [0, crc & 0xff, (crc >>> 8) & 0xff, (crc >>> 16) & 0xff, crc >>> 24]);
    this.bytes.push(...this.block);
    this.block = null;
  }
  result() { return Buffer.from(this.bytes); }
}

// Reports of whole cars' states, absolute (the first after SYNC) or as
// residuals of the format's prediction, steady when nothing but dlong moved.
export class ReportCoder {
  constructor() { this.reset(); }
  reset() { this.cars = new Map(); }
  report(car, dlong, dlat = 0, head = 0) {
    const s = this.cars.get(car);
    if (!s) {
      this.cars.set(car, { dlong, dstep: 0, dlat, head, hstep: 0 });
      // The heading, absolute too, as a signed 16-bit residual (mod 65536).
      return [car | 0x40, 0x03, 0x11, ...uv(0), ...sv(dlong), ...sv(dlat), ...sv(head > 32767 ? head - 65536 : head)];
    }
    const rd = dlong - (s.dlong + s.dstep), ra = dlat - s.dlat;
    let rh = (head - (s.head + s.hstep)) % 65536;
    if (rh > 32767) rh -= 65536;
    if (rh < -32768) rh += 65536;
    s.dstep = dlong - s.dlong; s.dlong = dlong; s.dlat = dlat;
    s.hstep = ((head - s.head) % 65536 + 65536) % 65536; s.head = head;
    if (ra === 0 && rh === 0) return [car | 0x80, ...sv(rd)];
    return [car, ...sv(rd), ...sv(ra), ...sv(rh)];
  }
}

// The race: three cars on a 6000-unit oval at steady speeds, three laps
// from the green at tick 60; car 4 hangs up during its second lap. Every
// crossing is where a report (one each 2 ticks) first lies past the line.
export function fixtureRace({ end = true } = {}) {
  const tps = 30, length = 6000, green = 60, laps = 3;
  const cars = [
    { car: 2, name: 'Alpha', nick: 'ALP', grid: 300, speed: 61 },
    { car: 3, name: 'Bravo', nick: 'BRA', grid: 150, speed: 59 },
    { car: 4, name: 'Charlie \u00e9', nick: 'CHA', grid: 0, speed: 57, leaves: 150 },
  ];
  const w = new ReplayWriter(tps);
  const coder = new ReportCoder();
  const crossings = new Map(cars.map((c) => [c.car, []]));
  const finished = [];
  const ms = (ticks) => Math.floor(ticks * 1000 / tps);
  let last = 0;
  for (let blockTick = 0; ; blockTick += 30) {
    w.begin(blockTick);
    coder.reset();
    if (blockTick === 0) {
      w.record(Rec.SESSION, 0, [...uv(7), ...uv(6), ...uv(laps), ...uv(1766000000000), ...uv(length), ...str('SPEEDWY')]);
      for (const c of cars) w.record(Rec.CAR, 0, [...uv(c.car), ...str(c.name), ...str(c.nick)]);
    }
    for (let t = Math.max(blockTick, 1); t < blockTick + 30; ++t) {
      if (t === 30) w.record(Rec.START, t);
      if (t === green) {
        w.record(Rec.GREEN, t, [...uv(0), ...uv(0)]);
        w.record(Rec.FLAG, t, [...uv(1), ...uv(0)]);
      }
      if (t % 2) continue;
      const reports = [];
      for (const c of cars) {
        if (c.left) continue;
        if (c.leaves !== undefined && t >= green + c.leaves) {
          c.left = true;
          w.record(Rec.LEFT, t, [...uv(c.car), 0]);
          continue;
        }
        const distance = c.grid + c.speed * Math.max(0, t - green);
        reports.push(...coder.report(c.car, distance % length, 0, 16384));
        const lap = Math.floor(distance / length);
        const done = crossings.get(c.car);
        if (t > green && lap > done.length) {
          done.push(t);
          const lapMs = ms(t - green) - (lap === 1 ? 0 : ms(done[lap - 2] - green));
          w.record(Rec.LAP, t, [...uv(c.car), ...sv(lap), ...sv(lapMs)]);
          if (lap === laps - 1 && !finished.length) w.record(Rec.FLAG, t, [...uv(3), ...uv(c.car)]);
          if (lap === laps) {
            finished.push(c.car);
            w.record(Rec.FLAG, t, [...uv(6), ...uv(c.car)]);
            w.record(Rec.FINISH, t, [...uv(c.car), ...uv(finished.length)]);
          }
        }
      }
      if (reports.length) w.record(Rec.POSITIONS, t, reports);
      last = t;
    }
    const running = cars.filter((c) => !c.left).length;
    if (finished.length === running) {
      if (end) w.record(Rec.END, last);
      w.end();
      break;
    }
    w.end();
  }
  return { bytes: w.result(), blockStarts: w.blockStarts, crossings, green, tps, cars, laps, finished };
}

// `bytes` with one more block after them, of the records given as
// [type, tick, fields]; the offsets of the block and of each record.
export function appendBlock(bytes, tick, records) {
  const w = new ReplayWriter();
  w.bytes = [...bytes];
  w.begin(tick);
  const at = records.map(([type, t, fields]) => { w.record(type, t, fields); return w.lastRecordAt; });
  w.end();
  return { bytes: w.result(), blockAt: w.blockStarts[0], at };
}
export { uv, sv };
