// The list of maps: one entry per map with its thumbnail, levels and bounds, linking to its page.
'use strict';

(async function () {
  const list = document.getElementById('maps');
  const status = document.getElementById('status');
  let maps;
  try {
    const response = await fetch('/maps.json');
    maps = await response.json();
  } catch (error) {
    status.textContent = 'The list of maps could not be read: ' + error;
    return;
  }
  for (const map of maps) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = map.path;
    const picture = document.createElement('img');
    picture.src = map.path + 'thumbnail.png';
    picture.alt = '';
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = map.title || map.name;
    link.append(picture, title);
    const facts = document.createElement('div');
    facts.className = 'facts';
    const levels = map.levels.length === 1 ? 'level ' + map.levels[0]
      : 'levels ' + map.levels[0] + ' to ' + map.levels[map.levels.length - 1];
    facts.textContent = map.name + ' \u00b7 ' + levels + ' \u00b7 ' + map.text.top + ', ' +
      map.text.bottom + ', ' + map.text.left + ', ' + map.text.right;
    item.append(link, facts);
    list.append(item);
  }
  if (maps.length === 0) status.textContent = 'No maps.';
})();
