// One map's viewer: its XYZ tiles in Leaflet, fitted to its bounds at the zooms it has, and the
// pointer's latitude and longitude in the desktop viewer's texts, which the server writes.
'use strict';

(async function () {
  const info = await (await fetch('map.json')).json();
  const decimal = document.getElementById('decimal');
  document.title = (info.title || info.name) + ' - Tessellor';
  document.getElementById('title').textContent = info.title || info.name;

  const b = info.bounds;
  const bounds = L.latLngBounds([b.bottom, b.left], [b.top, b.right]);
  const map = L.map('map', { minZoom: info.minzoom, maxZoom: info.maxzoom, zoomSnap: 1 });
  L.tileLayer('{z}/{x}/{y}.png', {
    minZoom: info.minzoom, maxZoom: info.maxzoom, bounds: bounds, noWrap: true,
    attribution: 'Tessellor',
  }).addTo(map);
  map.fitBounds(bounds);

  function showBounds() {
    const texts = decimal.checked ? info.decimal : info.text;
    for (const side of ['top', 'bottom', 'left', 'right'])
      document.getElementById(side).textContent = texts[side];
  }

  // One text request at a time; the latest position wins.
  let pending = null, busy = false, last = null;
  async function showPointer() {
    if (busy || pending === null) return;
    const at = pending;
    pending = null;
    busy = true;
    try {
      const response = await fetch('/text/' + at.lat.toFixed(9) + '/' + at.lng.toFixed(9) + '.json');
      if (response.ok) last = await response.json();
      showText();
    } finally {
      busy = false;
      showPointer();
    }
  }
  function showText() {
    if (last === null) return;
    document.getElementById('lat').textContent = decimal.checked ? last.latDecimal : last.lat;
    document.getElementById('lon').textContent = decimal.checked ? last.lonDecimal : last.lon;
  }
  map.on('mousemove', (event) => {
    const at = event.latlng.wrap();
    pending = { lat: Math.max(-90, Math.min(90, at.lat)), lng: at.lng };
    showPointer();
  });
  decimal.addEventListener('change', () => { showBounds(); showText(); });
  showBounds();
  window.tessellorMap = map;  // for scripted checks
})();
