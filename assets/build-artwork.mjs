// Writes every SVG of velorin_core/Images/ from the pinned packages of this folder:
// the stimulus pictures from the Twemoji set, the slides and buttons from the tables
// below. Run it with `npm run build` after `scripts/install-assets`; the output is
// committed, so the program never needs npm.
//
// Every slide is drawn for the background the engine clears the window to while it is
// shown (the colour bound to its next button), and records that colour in the
// attribute velorin:background so the contact sheet can show it the same way.

import { readFileSync, writeFileSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const imagesDir = join(here, '..', 'velorin_core', 'Images');
const twemojiDir = join(here, 'node_modules', '@iconify-json', 'twemoji');
const twemoji = JSON.parse(readFileSync(join(twemojiDir, 'icons.json'), 'utf8'));
const twemojiVersion = JSON.parse(readFileSync(join(twemojiDir, 'package.json'), 'utf8')).version;

const W = 1920;
const H = 1080;
const FONT = 'Poppins, DejaVu Sans, sans-serif';

// Background of the window for each next button, and the palette drawn on it.
const DARK_BLUE = '#151E66'; // white next button
const WHITE = '#FFFFFF'; // blue next button, trials and release slides
const BEIGE = '#D1B688'; // golden next button, after an error
const PICTURE_GREY = '#808080';
const NEXT_BUTTON = { [DARK_BLUE]: 'next-blanc', [WHITE]: 'next-bleu', [BEIGE]: 'next-dore' };
const PALETTE = {
  [DARK_BLUE]: { text: '#FFFFFF', accent: '#FFD23F', soft: '#C9D1FF' },
  [WHITE]: { text: DARK_BLUE, accent: '#1F5FD1', soft: '#3A4380' },
  [BEIGE]: { text: '#2B1D08', accent: '#A3261B', soft: '#4A3512' },
};
const GO = '#1E8E3E';
const NO_GO = '#C62828';

// ---------------------------------------------------------------- pictures

// Picture name -> Twemoji icon. Only animals stand for the living things, because the
// slides call them "animaux". Pictures that are mostly white or grey are left out: they
// would melt into one of the two backgrounds.
const CATALOGUES = {
  Items_images_test_classes: {
    V: {
      abeille: 'honeybee', canard: 'duck', chat: 'cat', cheval: 'horse', chien: 'dog',
      coccinelle: 'lady-beetle', cochon: 'pig', crabe: 'crab', escargot: 'snail',
      girafe: 'giraffe', hibou: 'owl', papillon: 'butterfly', perroquet: 'parrot',
      pieuvre: 'octopus', pingouin: 'penguin', poisson: 'tropical-fish', renard: 'fox',
      serpent: 'snake', singe: 'monkey', tortue: 'turtle',
    },
    O: {
      cadeau: 'wrapped-gift', cadenas: 'locked', 'cerf-volant': 'kite', chapeau: 'top-hat',
      chaise: 'chair', chaussure: 'running-shoe', cle: 'key', cloche: 'bell',
      crayon: 'pencil', guitare: 'guitar', livre: 'closed-book', lunettes: 'glasses',
      parapluie: 'umbrella', reveil: 'alarm-clock', telephone: 'mobile-phone',
      trompette: 'trumpet', tshirt: 't-shirt', valise: 'luggage', velo: 'bicycle',
      voiture: 'automobile',
    },
  },
  Items_images_demos: {
    V: {
      chameau: 'camel', crocodile: 'crocodile', dauphin: 'dolphin', grenouille: 'frog',
      herisson: 'hedgehog', tigre: 'tiger',
    },
    O: {
      appareil: 'camera-with-flash', ballon: 'basketball', echelle: 'ladder', hache: 'axe',
      seau: 'bucket', theiere: 'teapot',
    },
  },
};
const PICTURE_COLOURS = { B: WHITE, G: PICTURE_GREY };

function icon(name) {
  const found = twemoji.icons[name];
  if (!found) throw new Error(`Twemoji has no icon named "${name}"`);
  return {
    body: found.body,
    width: found.width ?? twemoji.width,
    height: found.height ?? twemoji.height,
  };
}

// An icon scaled into the square of side `size` whose top-left corner is (x, y).
function emoji(name, x, y, size) {
  const { body, width, height } = icon(name);
  return `<svg x="${x}" y="${y}" width="${size}" height="${size}" viewBox="0 0 ${width} ${height}">${body}</svg>`;
}

// A stimulus: the whole 16:9 frame is the picture's background colour, so the patient
// sees the colour edge to edge, and the drawing sits in the middle.
function picture(iconName, colour) {
  const size = 680;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
<rect width="${W}" height="${H}" fill="${colour}"/>
${emoji(iconName, (W - size) / 2, (H - size) / 2, size)}
</svg>
`;
}

function writePictures() {
  const rows = [];
  for (const [folder, types] of Object.entries(CATALOGUES)) {
    const dir = join(imagesDir, folder);
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    for (const [type, names] of Object.entries(types)) {
      for (const [name, iconName] of Object.entries(names)) {
        for (const [colourLetter, colour] of Object.entries(PICTURE_COLOURS)) {
          const file = `${type}${colourLetter}_${name}.svg`;
          writeFileSync(join(dir, file), picture(iconName, colour));
          rows.push(`${folder}/${file}\tTwemoji "${iconName}"`);
        }
      }
    }
  }
  return rows;
}

// ---------------------------------------------------------------- drawing helpers

const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// Centred lines of text; `y` is the baseline of the first line.
function lines(texts, { y, size = 72, weight = 400, fill, x = W / 2, anchor = 'middle', gap = 1.3 }) {
  return texts
    .map((t, i) => `<text x="${x}" y="${Math.round(y + i * size * gap)}" font-family="${FONT}" font-size="${size}" font-weight="${weight}" fill="${fill}" text-anchor="${anchor}">${esc(t)}</text>`)
    .join('\n');
}

// The mouse seen from above, its left button lit and an arrow telling what to do with
// it: 'press' (arrow down onto the button), 'release' (arrow up off it) or 'none'.
function mouse(cx, top, scale, action, colours) {
  const body = colours.text === '#FFFFFF' ? '#FFFFFF' : '#F4F6FF';
  const line = colours.text === '#FFFFFF' ? '#151E66' : colours.text;
  const lit = action === 'release' ? GO : colours.accent;
  const arrows = {
    press: 'M -55 -170 L -55 -95 L -85 -95 L -35 -40 L 15 -95 L -15 -95 L -15 -170 Z',
    release: 'M -55 -40 L -55 -115 L -85 -115 L -35 -170 L 15 -115 L -15 -115 L -15 -40 Z',
  };
  const arrow = arrows[action] ? `<path d="${arrows[action]}" fill="${lit}" stroke="${line}" stroke-width="6" stroke-linejoin="round"/>` : '';
  return `<g transform="translate(${cx} ${top + 170 * scale}) scale(${scale})">
${arrow}
<rect x="-100" y="0" width="200" height="320" rx="100" fill="${body}" stroke="${line}" stroke-width="10"/>
<path d="M -95 130 L 95 130 M 0 0 L 0 130" stroke="${line}" stroke-width="8" fill="none"/>
<path d="M -5 5 L -5 125 L -95 125 L -95 100 A 95 95 0 0 1 -5 5 Z" fill="${lit}"/>
</g>`;
}

// A small stimulus as the patient will see it: a 16:9 card of the picture's colour,
// outlined so that a white card shows on a white slide.
function card(x, y, width, colourLetter, iconName) {
  const height = Math.round((width * 9) / 16);
  const size = Math.round(height * 0.8);
  return `<rect x="${x}" y="${y}" width="${width}" height="${height}" rx="12" fill="${PICTURE_COLOURS[colourLetter]}" stroke="#5A5F7A" stroke-width="4"/>
${emoji(iconName, x + (width - size) / 2, y + (height - size) / 2, size)}`;
}

// A card with the answer it calls for written under it.
function answeredCard(x, y, width, colourLetter, iconName, release, colours) {
  const height = Math.round((width * 9) / 16);
  const label = release ? 'relâchez' : 'gardez';
  const mark = release ? 'check-mark-button' : 'raised-hand';
  return `${card(x, y, width, colourLetter, iconName)}
${emoji(mark, x + width / 2 - 150, y + height + 22, 64)}
${lines([label], { y: y + height + 76, size: 52, weight: 600, fill: release ? (colours.text === '#FFFFFF' ? '#7CE08F' : GO) : (colours.text === '#FFFFFF' ? '#FF9A8F' : NO_GO), x: x + width / 2 - 70, anchor: 'start' })}`;
}

// The click signal and the release signal, drawn once and reused as thumbnails.
function clickSignal() {
  const colours = PALETTE[WHITE];
  return `${mouse(W / 2, 150, 1.25, 'press', colours)}
${lines(['Appuyez sur le bouton', 'et gardez-le enfoncé'], { y: 880, size: 80, weight: 600, fill: DARK_BLUE })}`;
}

function releaseSignal() {
  const colours = PALETTE[WHITE];
  return `${mouse(W / 2, 150, 1.25, 'release', colours)}
${lines(['Relâchez le bouton'], { y: 900, size: 96, weight: 600, fill: GO })}`;
}

// A whole screen shrunk into a framed thumbnail.
function thumbnail(x, y, width, background, content) {
  const scale = width / W;
  return `<rect x="${x - 6}" y="${y - 6}" width="${width + 12}" height="${Math.round(H * scale) + 12}" rx="10" fill="#5A5F7A"/>
<rect x="${x}" y="${y}" width="${width}" height="${Math.round(H * scale)}" fill="${background}"/>
<g transform="translate(${x} ${y}) scale(${scale})">${content}</g>`;
}

// `buttons` names what the engine draws over the slide: its next button, or the quit
// screen's three buttons (centre, left, right).
function svgDocument(background, content, { opaque = false, button, buttons } = {}) {
  const fill = opaque ? `<rect width="${W}" height="${H}" fill="${background}"/>\n` : '';
  const drawnOver = (button ? ` velorin:button="${button}"` : '') + (buttons ? ` velorin:buttons="${buttons}"` : '');
  return `<svg xmlns="http://www.w3.org/2000/svg" xmlns:velorin="urn:velorin:artwork" velorin:background="${background}"${drawnOver} width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
${fill}${content}
</svg>
`;
}

// ---------------------------------------------------------------- slides

// What the patient is told, by colour and by type of picture.
const COLOUR_WORD = { B: 'blanc', G: 'gris' };
const OTHER_COLOUR = { B: 'G', G: 'B' };
const TYPE = {
  V: { one: 'un animal', all: 'les animaux', Cap: 'Animal', icon: 'bird' },
  O: { one: 'un objet', all: 'les objets', Cap: 'Objet', icon: 'crayon' },
};
const OTHER_TYPE = { V: 'O', O: 'V' };

// A slide made of a title, a few lines and an optional picture area; `art` receives
// the palette and returns the drawing. A timed slide (the first two of a three-slide
// instruction) has no next button.
function slide(background, { title, text = [], art = () => '', textY, titleY = 200, opaque = false, timed = false }) {
  const c = PALETTE[background];
  const parts = [];
  if (title) parts.push(lines([title], { y: titleY, size: 104, weight: 700, fill: c.accent }));
  if (text.length) parts.push(lines(text, { y: textY ?? (title ? titleY + 150 : 260), size: 72, fill: c.text }));
  parts.push(art(c));
  return svgDocument(background, parts.join('\n'), { opaque, button: timed ? undefined : NEXT_BUTTON[background] });
}

const hand = (name, x, y, size) => () => emoji(name, x, y, size);

function fixedSlides() {
  return {
    clic: svgDocument(WHITE, clickSignal()),
    stop: svgDocument(WHITE, releaseSignal()),
    quit_confirmation: svgDocument(DARK_BLUE, `${lines(['Pause'], { y: 260, size: 120, weight: 700, fill: PALETTE[DARK_BLUE].accent })}
${lines(['Voulez-vous arrêter le test ?'], { y: 430, size: 80, weight: 600, fill: '#FFFFFF' })}
${lines(['« Reprendre » continue là où vous étiez.'], { y: 600, size: 56, fill: PALETTE[DARK_BLUE].soft })}`, { opaque: true, buttons: 'accueil reprendre quitter' }),
  };
}

function pretestSlides() {
  return {
    DiapoTest9: slide(DARK_BLUE, {
      title: 'Bonjour !',
      text: ['Ce test mesure votre rapidité', 'avec la souris.'],
      art: (c) => `${emoji('waving-hand', 860, 520, 200)}
${lines(['Pour continuer, cliquez sur « Suivant »', 'en bas à droite de l’écran.'], { y: 830, size: 52, fill: c.soft, x: 120, anchor: 'start' })}
<path d="M 1120 866 L 1280 926" stroke="${c.accent}" stroke-width="14" stroke-linecap="round"/>
<path d="M 1326 944 L 1260 954 L 1286 894 Z" fill="${c.accent}" stroke="${c.accent}" stroke-width="6" stroke-linejoin="round"/>`,
    }),
    DiapoTest10: slide(DARK_BLUE, {
      text: ['Installez-vous bien', 'face à l’écran,', 'la main sur la souris.'],
      textY: 250,
      art: (c) => mouse(W / 2, 520, 0.9, 'none', c),
    }),
    DiapoTest11: slide(WHITE, {
      text: ['Vous utiliserez seulement', 'le bouton gauche de la souris.'],
      textY: 200,
      art: (c) => mouse(W / 2, 360, 1.1, 'none', c),
    }),
    cliquezacesignal1: slide(DARK_BLUE, {
      timed: true,
      text: ['Quand ce signal apparaît…'],
      textY: 200,
      art: () => thumbnail(560, 320, 800, WHITE, clickSignal()),
    }),
    cliquezacesignal2: slide(DARK_BLUE, {
      timed: true,
      title: 'Appuyez !',
      titleY: 240,
      art: (c) => mouse(W / 2, 340, 1.3, 'press', c),
    }),
    cliquezacesignal3: slide(DARK_BLUE, {
      text: ['Quand ce signal apparaît,', 'appuyez sur le bouton gauche', 'et gardez-le enfoncé.'],
      textY: 180,
      art: () => thumbnail(640, 520, 640, WHITE, clickSignal()),
    }),
    ecranresteblanc: slide(DARK_BLUE, {
      text: ['L’écran devient alors blanc.', 'Gardez le bouton enfoncé', 'et attendez.'],
      textY: 180,
      art: () => thumbnail(640, 520, 640, WHITE, ''),
    }),
    DiapoTest16: slide(DARK_BLUE, {
      timed: true,
      text: ['Puis une image apparaît…'],
      textY: 200,
      art: () => card(560, 320, 800, 'B', 'bird'),
    }),
    DiapoTest17: slide(DARK_BLUE, {
      timed: true,
      title: 'Relâchez !',
      titleY: 240,
      art: (c) => mouse(W / 2, 340, 1.3, 'release', c),
    }),
    DiapoTest18: slide(DARK_BLUE, {
      text: ['Dès qu’une image apparaît,', 'relâchez le bouton', 'le plus vite possible.'],
      textY: 180,
      art: () => card(680, 560, 560, 'B', 'bird'),
    }),
    aconsigne: slide(WHITE, {
      title: 'La consigne',
      titleY: 170,
      text: ['Gardez le bouton enfoncé.', 'Dès qu’une image apparaît,', 'relâchez le plus vite possible.'],
      textY: 330,
      art: (c) => `${mouse(600, 560, 0.55, 'press', c)}${card(780, 610, 360, 'B', 'bird')}${mouse(1320, 560, 0.55, 'release', c)}`,
      opaque: true,
    }),
    DiapoTest20: slide(WHITE, {
      title: 'À vous !',
      text: ['Faisons un essai.', 'Cliquez sur « Suivant »,', 'puis suivez le signal.'],
      art: hand('flexed-biceps', 860, 690, 180),
    }),
    DiapoTest22: slide(DARK_BLUE, {
      title: 'Très bien !',
      text: ['Vous avez compris.', 'Passons au premier test.'],
      art: hand('thumbs-up', 840, 560, 240),
    }),
    oopsrelacherplusvite: slide(DARK_BLUE, {
      title: 'Oups ! Trop tard.',
      text: ['Vous n’avez pas relâché le bouton.', 'Relâchez dès que l’image apparaît.'],
      art: (c) => mouse(W / 2, 560, 0.8, 'release', c),
    }),
    oopsrelachetroptot: slide(BEIGE, {
      title: 'Oups ! Trop tôt.',
      text: ['Vous avez relâché avant l’image.', 'Attendez que l’image apparaisse.'],
      art: hand('stopwatch', 840, 560, 240),
    }),
  };
}

function testASlides() {
  return {
    DiapoTest26: slide(DARK_BLUE, {
      title: 'Premier test',
      titleY: 300,
      text: ['D’abord, un entraînement.'],
      textY: 460,
    }),
    faireunessai: slide(WHITE, {
      title: 'Faisons un essai.',
      titleY: 300,
      text: ['C’est un entraînement.'],
      textY: 460,
      art: hand('flexed-biceps', 860, 580, 200),
    }),
    revoirconsigne: slide(BEIGE, {
      title: 'Ce n’est pas grave !',
      titleY: 300,
      text: ['Revoyons la consigne ensemble.'],
      textY: 460,
    }),
    DiapoTest30: slide(DARK_BLUE, {
      title: 'Bravo !',
      text: ['L’entraînement est réussi.'],
      art: hand('clapping-hands', 840, 480, 240),
    }),
    DiapoTest35: slide(DARK_BLUE, {
      title: 'Le premier test commence.',
      titleY: 260,
      text: ['Il n’y aura plus de message d’aide.', 'Faites de votre mieux !'],
      textY: 420,
    }),
    DiapoTest38: slide(DARK_BLUE, {
      title: 'Premier test terminé !',
      text: ['Merci. Soufflez un peu', 'avant la suite.'],
      art: hand('thumbs-up', 840, 560, 240),
    }),
  };
}

// The two pictures of one colour, one of each type.
const bothTypes = (colour) => [['V', colour], ['O', colour]];

function testBSlides() {
  const slides = {
    DiapoTest39: slide(DARK_BLUE, {
      title: 'Deuxième test',
      titleY: 300,
      text: ['D’abord, un entraînement.'],
      textY: 460,
    }),
    DiapoTest39bis: slide(DARK_BLUE, {
      title: 'Attention, la règle change !',
      titleY: 300,
      text: ['Vous ne relâcherez plus', 'pour toutes les images.'],
      textY: 460,
    }),
    relachezsignal1: slide(DARK_BLUE, {
      timed: true,
      text: ['Si ce signal apparaît…'],
      textY: 200,
      art: () => thumbnail(560, 320, 800, WHITE, releaseSignal()),
    }),
    relachezsignal2: slide(DARK_BLUE, {
      timed: true,
      title: 'Relâchez !',
      titleY: 240,
      art: (c) => mouse(W / 2, 340, 1.3, 'release', c),
    }),
    relachezsignal3: slide(DARK_BLUE, {
      text: ['Quand ce signal apparaît,', 'relâchez simplement le bouton.'],
      textY: 180,
      art: () => thumbnail(640, 520, 640, WHITE, releaseSignal()),
    }),
    DiapoTest61: slide(DARK_BLUE, {
      title: 'Bravo !',
      text: ['L’entraînement est réussi.'],
      art: hand('clapping-hands', 840, 480, 240),
    }),
    DiapoTest62: slide(DARK_BLUE, {
      title: 'Le deuxième test commence.',
      titleY: 260,
      text: ['Il n’y aura plus de message d’aide.', 'Faites de votre mieux !'],
      textY: 420,
    }),
    DiapoTest66: slide(DARK_BLUE, {
      title: 'Deuxième test terminé !',
      text: ['Merci. Soufflez un peu', 'avant la suite.'],
      art: hand('thumbs-up', 840, 560, 240),
    }),
  };
  for (const X of ['B', 'G']) {
    const colour = COLOUR_WORD[X];
    const other = COLOUR_WORD[OTHER_COLOUR[X]];
    // Two cards of the target colour that call for a release, two of the other that do not.
    const rule = (c, y, width) => {
      const cards = [...bothTypes(X).map((p) => [...p, true]), ...bothTypes(OTHER_COLOUR[X]).map((p) => [...p, false])];
      const step = width + 70;
      const left = (W - (4 * width + 3 * 70)) / 2;
      return cards.map(([type, col, go], i) => answeredCard(left + i * step, y, width, col, TYPE[type].icon, go, c)).join('\n');
    };
    slides[`DiapoTest40_${X}`] = slide(WHITE, {
      text: ['Relâchez seulement quand', `le fond de l’image est ${colour.toUpperCase()}.`],
      textY: 190,
      art: (c) => rule(c, 420, 330),
    });
    slides[`DiapoTest45_${X}`] = slide(DARK_BLUE, {
      timed: true,
      text: [`Une image sur fond ${colour}…`],
      textY: 200,
      art: () => card(560, 320, 800, X, TYPE.O.icon),
    });
    slides[`DiapoTest46_${X}`] = slide(DARK_BLUE, {
      timed: true,
      title: 'Relâchez !',
      titleY: 240,
      art: (c) => mouse(W / 2, 340, 1.3, 'release', c),
    });
    slides[`DiapoTest47_${X}`] = slide(DARK_BLUE, {
      text: [`Fond ${colour} :`, 'relâchez le plus vite possible.'],
      textY: 200,
      art: (c) => `${card(560, 460, 560, X, TYPE.V.icon)}${mouse(1320, 420, 0.8, 'release', c)}`,
    });
    slides[`DiapoTest48_${X}`] = slide(DARK_BLUE, {
      text: [`Fond ${other} : ne relâchez pas.`, 'Gardez le bouton enfoncé.'],
      textY: 200,
      art: (c) => `${card(560, 460, 560, OTHER_COLOUR[X], TYPE.V.icon)}${emoji('raised-hand', 1220, 480, 280)}`,
    });
    slides[`b${X.toLowerCase()}consigne`] = slide(WHITE, {
      title: 'La consigne',
      titleY: 170,
      text: [`Fond ${colour} : relâchez.`, `Fond ${other} : gardez le bouton enfoncé.`],
      textY: 300,
      art: (c) => rule(c, 500, 330),
    });
    slides[`DiapoTest57_${X}`] = slide(BEIGE, {
      title: 'Oups !',
      titleY: 180,
      text: [`L’image était sur fond ${colour} :`, 'il fallait relâcher.'],
      textY: 320,
      art: () => card(680, 540, 560, X, TYPE.O.icon),
    });
    slides[`DiapoTest58_${X}`] = slide(BEIGE, {
      title: 'Oups !',
      titleY: 180,
      text: [`L’image était sur fond ${other} :`, 'il fallait garder le bouton enfoncé.'],
      textY: 320,
      art: () => card(680, 540, 560, OTHER_COLOUR[X], TYPE.O.icon),
    });
  }
  return slides;
}

function testCSlides() {
  const slides = {
    DiapoTest67: slide(DARK_BLUE, {
      title: 'Troisième test',
      titleY: 300,
      text: ['D’abord, un entraînement.'],
      textY: 460,
    }),
    DiapoTest67bis: slide(DARK_BLUE, {
      title: 'Attention, la règle change !',
      titleY: 300,
      text: ['Regardez bien l’image', 'et la couleur du fond.'],
      textY: 460,
    }),
    DiapoTest91: slide(DARK_BLUE, {
      title: 'Bravo !',
      text: ['L’entraînement est réussi.'],
      art: hand('clapping-hands', 840, 480, 240),
    }),
    DiapoTest92: slide(DARK_BLUE, {
      title: 'Le troisième test commence.',
      titleY: 260,
      text: ['Il n’y aura plus de message d’aide.', 'Faites de votre mieux !'],
      textY: 420,
    }),
    DiapoTest98: slide(DARK_BLUE, {
      title: 'C’est terminé !',
      text: ['Merci beaucoup', 'pour votre participation.'],
      art: hand('party-popper', 840, 560, 240),
    }),
  };
  for (const X of ['B', 'G']) {
    for (const Y of ['V', 'O']) {
      const XY = X + Y;
      const target = `${TYPE[Y].all} sur fond ${COLOUR_WORD[X]}`;
      const targetOne = `${TYPE[Y].one} sur fond ${COLOUR_WORD[X]}`;
      // The target first, then the three kinds that must be held.
      const kinds = [[Y, X, true], [OTHER_TYPE[Y], X, false], [Y, OTHER_COLOUR[X], false], [OTHER_TYPE[Y], OTHER_COLOUR[X], false]];
      const rule = (c, y, width) => {
        const step = width + 70;
        const left = (W - (4 * width + 3 * 70)) / 2;
        return kinds.map(([type, col, go], i) => answeredCard(left + i * step, y, width, col, TYPE[type].icon, go, c)).join('\n');
      };
      slides[`DiapoTest68_${XY}`] = slide(WHITE, {
        text: ['Relâchez seulement pour', `${target}.`],
        textY: 190,
        art: (c) => rule(c, 420, 330),
      });
      slides[`DiapoTest73_${XY}`] = slide(DARK_BLUE, {
        timed: true,
        text: [`${targetOne[0].toUpperCase()}${targetOne.slice(1)}…`],
        textY: 200,
        art: () => card(560, 320, 800, X, TYPE[Y].icon),
      });
      slides[`DiapoTest74_${XY}`] = slide(DARK_BLUE, {
        timed: true,
        title: 'Relâchez !',
        titleY: 240,
        art: (c) => mouse(W / 2, 340, 1.3, 'release', c),
      });
      slides[`DiapoTest75_${XY}`] = slide(DARK_BLUE, {
        text: [`${TYPE[Y].Cap} sur fond ${COLOUR_WORD[X]} :`, 'relâchez le plus vite possible.'],
        textY: 200,
        art: (c) => `${card(560, 460, 560, X, TYPE[Y].icon)}${mouse(1320, 420, 0.8, 'release', c)}`,
      });
      slides[`DiapoTest76_${XY}`] = slide(DARK_BLUE, {
        text: ['Pour toutes les autres images :', 'gardez le bouton enfoncé.'],
        textY: 200,
        art: () => kinds.slice(1).map(([type, col], i) => card(180 + i * 560, 470, 440, col, TYPE[type].icon)).join('\n')
          + emoji('raised-hand', 860, 760, 120),
      });
      slides[`c${X.toLowerCase()}${Y.toLowerCase()}consigne`] = slide(WHITE, {
        title: 'La consigne',
        titleY: 170,
        text: [`Relâchez pour ${target}.`, 'Gardez enfoncé pour tout le reste.'],
        textY: 300,
        art: (c) => rule(c, 500, 330),
      });
      slides[`DiapoTest87_${XY}`] = slide(BEIGE, {
        title: 'Oups !',
        titleY: 180,
        text: [`C’était ${targetOne} :`, 'il fallait relâcher.'],
        textY: 320,
        art: () => card(680, 540, 560, X, TYPE[Y].icon),
      });
      slides[`DiapoTest88_${XY}`] = slide(BEIGE, {
        title: 'Oups !',
        titleY: 180,
        text: ['Il fallait garder le bouton enfoncé.', 'Relâchez seulement pour', `${target}.`],
        textY: 320,
        art: () => kinds.slice(1).map(([type, col], i) => card(240 + i * 520, 600, 400, col, TYPE[type].icon)).join('\n'),
      });
    }
  }
  return slides;
}

// ---------------------------------------------------------------- buttons

// A rounded button: a glyph, then its label. `labelX` and `anchor` place the label.
function pill(background, width, height, fill, stroke, label, labelFill, glyph, labelX = 124, anchor = 'start') {
  return `<svg xmlns="http://www.w3.org/2000/svg" xmlns:velorin="urn:velorin:artwork" velorin:background="${background}" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">
<rect x="4" y="4" width="${width - 8}" height="${height - 8}" rx="${(height - 8) / 2}" fill="${fill}" stroke="${stroke}" stroke-width="6"/>
${glyph(labelFill)}
${lines([label], { y: height / 2 + 17, size: 48, weight: 600, fill: labelFill, x: labelX, anchor })}
</svg>
`;
}

// The next button carries its label and an arrow; its outline keeps it visible on any
// background, even though each is drawn for its own.
function nextButton(background, fill, stroke, labelFill) {
  const width = 320;
  const height = 110;
  const arrow = (f) => `<path d="M ${width - 76} 35 L ${width - 38} 55 L ${width - 76} 75 Z" fill="${f}"/>`;
  return pill(background, width, height, fill, stroke, 'Suivant', labelFill, arrow, 138, 'middle');
}

const playGlyph = (f) => `<path d="M 56 40 L 56 90 L 98 65 Z" fill="${f}"/>`;
const homeGlyph = (f) => `<path d="M 48 68 L 74 42 L 100 68 L 92 68 L 92 92 L 56 92 L 56 68 Z" fill="${f}"/>`;
const crossGlyph = (f) => `<path d="M 54 45 L 94 85 M 94 45 L 54 85" stroke="${f}" stroke-width="12" stroke-linecap="round"/>`;

function buttons() {
  return {
    'next-blanc': nextButton(DARK_BLUE, '#FFFFFF', '#8A93D6', DARK_BLUE),
    'next-bleu': nextButton(WHITE, '#1F5FD1', DARK_BLUE, '#FFFFFF'),
    'next-dore': nextButton(BEIGE, '#E8A317', '#5A3E0A', '#2B1D08'),
    reprendre: pill(DARK_BLUE, 420, 130, GO, '#FFFFFF', 'Reprendre', '#FFFFFF', playGlyph),
    accueil: pill(DARK_BLUE, 420, 130, '#FFFFFF', '#8A93D6', 'Accueil', DARK_BLUE, homeGlyph),
    quitter: pill(DARK_BLUE, 420, 130, NO_GO, '#FFFFFF', 'Quitter', '#FFFFFF', crossGlyph),
  };
}

// ---------------------------------------------------------------- output

function writeFolder(folder, files) {
  const dir = join(imagesDir, folder);
  mkdirSync(dir, { recursive: true });
  for (const old of readdirSync(dir)) if (old.endsWith('.svg')) rmSync(join(dir, old));
  for (const [name, svg] of Object.entries(files)) writeFileSync(join(dir, name.endsWith('.svg') ? name : `${name}.svg`), svg);
}

function writeLicence(rows) {
  writeFileSync(join(imagesDir, 'LICENSE-pictures.txt'), `Stimulus pictures and slide illustrations of Velorin

The drawings are Twemoji graphics, copyright Twitter, Inc. and other contributors,
licensed under the Creative Commons Attribution 4.0 International licence (CC BY 4.0):
https://creativecommons.org/licenses/by/4.0/
Source: the npm package @iconify-json/twemoji ${twemojiVersion} (Iconify JSON form of
the Twemoji set, https://github.com/jdecked/twemoji).

Changes: each drawing was scaled and centred on a 1920 x 1080 background of white
(#FFFFFF, "Blanc") or grey (${PICTURE_GREY}, "Gris"); several are also drawn on the
slides as examples. The slides, buttons and layouts themselves are Velorin's own work.
The files are produced by assets/build-artwork.mjs.

File\tSource drawing
${rows.join('\n')}
`);
}

const rows = writePictures();
writeFolder('slides', { ...fixedSlides(), ...pretestSlides(), ...testASlides(), ...testBSlides(), ...testCSlides() });
writeFolder('buttons', buttons());
writeLicence(rows);
