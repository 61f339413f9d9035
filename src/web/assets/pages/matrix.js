'use strict';
// The dashboard's background: a rain of characters in four directions, a
// spinning letter "Z" made of characters, and the banner at the bottom.
(() => {
  const canvas = document.getElementById('matrix-canvas');
  if (!canvas || !canvas.getContext) return;
  const ctx = canvas.getContext('2d');

  const fontSize = 14;
  const bg = '#1e1e2e';
  const darkGreen = '#313244';
  const medGreen = '#a6e3a1';
  const brightGreen = '#94e2d5';
  const titleColor = '#89b4fa';
  const subtitleColor = '#6c7086';
  const overlayColor = '#585b70';
  const rainChars = 'ZUWXzuwx01';
  const ramp = ['.', ',', '-', '~', ':', ';', '=', '!', '*', '#', '$', '@', 'V'];
  const fontList = (size) => size + 'px JetBrains Mono, Fira Code, monospace';
  const bannerFont = (size) => size + 'px JetBrains Mono, monospace';

  // The letter's strokes, end points in [-1, 1] with y pointing up.
  const strokes = [
    [-0.75, 0.8, 0.75, 0.8],
    [0.75, 0.8, -0.75, -0.8],
    [-0.75, -0.8, 0.75, -0.8],
  ];
  const banner = [
    '███████╗ █████╗ ███████╗██╗   ██╗',
    '╚══███╔╝██╔══██╗╚══███╔╝██║   ██║',
    '  ███╔╝ ███████║  ███╔╝ ██║   ██║',
    ' ███╔╝  ██╔══██║ ███╔╝  ██║   ██║',
    '███████╗██║  ██║███████╗╚██████╔╝',
    '╚══════╝╚═╝  ╚═╝╚══════╝ ╚═════╝ ',
  ];
  const version = 'v0.1.0';
  const tagline = 'Your keys. Your agents. Your call.';
  const subtitle = 'A human-in-the-loop Solana wallet for AI agents';

  let w = 0;
  let h = 0;
  let drops = [];
  let frame = 0;
  // How many 60-per-second frames the last drawn frame stands for: the
  // picture is drawn a few times a second only and moves as far per second.
  let pace = 1;
  const FRAME_MS = 100;
  const MAX_DROPS = 120;

  function setUp(d) {
    d.dir = Math.floor(Math.random() * 4);
    d.len = 4 + Math.floor(Math.random() * 12);
    d.speed = 0.3 + Math.random() * 0.7;
    d.chars = [];
    for (let i = 0; i < d.len; i++) d.chars.push(rainChars[Math.floor(Math.random() * rainChars.length)]);
    if (d.dir === 0) { d.x = Math.random() * w; d.y = -Math.random() * 0.5 * h; }
    else if (d.dir === 1) { d.x = Math.random() * w; d.y = h + Math.random() * 0.5 * h; }
    else if (d.dir === 2) { d.x = -Math.random() * 0.3 * w; d.y = Math.random() * h; }
    else { d.x = w + Math.random() * 0.3 * w; d.y = Math.random() * h; }
  }

  function resize() {
    const parent = canvas.parentElement;
    w = parent.clientWidth;
    h = parent.clientHeight;
    canvas.width = w;
    canvas.height = h;
    drops = [];
    const n = Math.min(MAX_DROPS, Math.floor((w * h) / 3000));
    for (let i = 0; i < n; i++) {
      const d = {};
      setUp(d);
      if (d.dir < 2) d.y = Math.random() * h;
      else d.x = Math.random() * w;
      drops.push(d);
    }
  }

  function drawRain() {
    ctx.font = fontList(fontSize);
    const step = fontSize;
    for (const d of drops) {
      for (let i = 0; i < d.len; i++) {
        let x = d.x;
        let y = d.y;
        if (d.dir === 0) y -= i * step;
        else if (d.dir === 1) y += i * step;
        else if (d.dir === 2) x -= i * step;
        else x += i * step;
        if (x < -step || x > w + step || y < -step || y > h + step) continue;
        ctx.fillStyle = i === 0 ? medGreen : darkGreen;
        ctx.fillText(d.chars[i], x, y);
      }
      const move = d.speed * step * 0.15 * pace;
      if (d.dir === 0) d.y += move;
      else if (d.dir === 1) d.y -= move;
      else if (d.dir === 2) d.x += move;
      else d.x -= move;
      const tail = d.len * step;
      if ((d.dir === 0 && d.y > h + tail) || (d.dir === 1 && d.y < -tail) ||
          (d.dir === 2 && d.x > w + tail) || (d.dir === 3 && d.x < -tail)) setUp(d);
    }
  }

  function drawLetter() {
    const t = frame * 0.03;
    const ca = Math.cos(t), sa = Math.sin(t);
    const cb = Math.cos(0.7 * t), sb = Math.sin(0.7 * t);
    let areaH = h - 10 * fontSize;
    if (areaH < 100) areaH = 0.6 * h;
    const cx = w / 2;
    const cy = areaH / 2;
    const scale = Math.min(areaH, w / 2) * 0.35;
    const points = [];
    for (const [x1, y1, x2, y2] of strokes) {
      for (let s = 0; s <= 30; s++) {
        const f = s / 30;
        const bx = x1 + (x2 - x1) * f;
        const by = y1 + (y2 - y1) * f;
        for (let k = -2; k <= 2; k++) {
          const x = bx + k * 0.08;
          for (let j = -3; j <= 3; j++) {
            const z = j * 0.15;
            const xr = x * ca - z * sa;
            const zr = x * sa + z * ca;
            const yr = by * cb - zr * sb;
            const depth = by * sb + zr * cb + 3.0;
            if (depth <= 0.1) continue;
            const inv = 1 / depth;
            const sx = cx + xr * scale * inv * 2.0;
            const sy = cy - yr * scale * inv;
            if (sx < 0 || sx >= w || sy < 0 || sy >= areaH) continue;
            let idx = Math.floor((inv - 0.2) * 8.0);
            if (idx < 0) idx = 0;
            if (idx > 12) idx = 12;
            points.push([inv, sx, sy, ramp[idx]]);
          }
        }
      }
    }
    points.sort((a, b) => a[0] - b[0]);
    ctx.font = fontList(fontSize);
    ctx.fillStyle = brightGreen;
    for (const [inv, sx, sy, ch] of points) {
      ctx.globalAlpha = Math.min(inv * 2.5, 1.0);
      ctx.fillText(ch, sx - (0.6 * fontSize) / 2, sy + fontSize / 3);
    }
    ctx.globalAlpha = 1;
  }

  function centred(text, y) {
    const m = ctx.measureText(text).width;
    ctx.fillText(text, (w - m) / 2, y);
  }

  function drawBanner() {
    const s = Math.min(fontSize, w / 40);
    const start = h - 10 * fontSize + fontSize;
    ctx.fillStyle = titleColor;
    ctx.font = bannerFont(s);
    banner.forEach((line, i) => centred(line, start + i * (s + 2)));
    const below = start + 6 * (s + 2);
    ctx.fillStyle = overlayColor;
    ctx.font = bannerFont(fontSize - 2);
    centred(version, below + 4);
    ctx.fillStyle = brightGreen;
    ctx.font = bannerFont(fontSize);
    centred(tagline, below + fontSize + 8);
    ctx.fillStyle = subtitleColor;
    centred(subtitle, below + 2 * fontSize + 12);
  }

  function draw() {
    ctx.fillStyle = bg;
    ctx.fillRect(0, 0, w, h);
    drawRain();
    drawLetter();
    drawBanner();
  }

  // About ten frames a second, none while the tab is hidden or the
  // background is switched off.
  let timer = null;
  let last = 0;
  function tick() {
    timer = null;
    const now = performance.now();
    pace = last ? Math.min(10, (now - last) / (1000 / 60)) : 1;
    last = now;
    frame += pace;
    draw();
    schedule();
  }
  function schedule() {
    if (timer !== null || document.hidden || canvas.parentElement.style.display === 'none') return;
    timer = setTimeout(() => requestAnimationFrame(tick), FRAME_MS);
  }
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    } else {
      last = 0;
      schedule();
    }
  });
  window.zazuMatrixStop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  resize();
  window.addEventListener('resize', resize);
  schedule();
})();
