// Writes every SVG of velorin_core/Images/ from the pinned packages of this folder:
// the stimulus pictures from the Twemoji set, the slides and buttons from the tables
// below. Run it with `npm run build` after `scripts/install-assets`; the output is
// committed, so the program never needs npm.
//
// Every slide is drawn for the background the engine clears the window to while it is
// shown (the colour bound to its next button), and records that colour in the
// attribute velorin:background so the contact sheet can show it the same way.

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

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
const NEXT_BUTTON_LOOK = {
  [DARK_BLUE]: { fill: '#FFFFFF', stroke: '#8A93D6', label: DARK_BLUE },
  [WHITE]: { fill: '#1F5FD1', stroke: DARK_BLUE, label: '#FFFFFF' },
  [BEIGE]: { fill: '#E8A317', stroke: '#5A3E0A', label: '#2B1D08' },
};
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

// ---- Normalised stimuli
//
// A picture smaller or harder to see than another is slower to answer whatever the
// patient's speed, so every stimulus drawing is drawn at the same visible area (the
// bounding box of its opaque pixels, outline included), centred on the frame, and ringed
// with a near-black outline that keeps a WCAG contrast above 3:1 against both backgrounds
// (18.9:1 on white, 4.8:1 on the grey), whatever the drawing's own colours.
const PICTURE_AREA = 520 * 520; // visible area of every drawing, in 1920 x 1080 pixels
const PICTURE_MAX = { width: 1400, height: 900 }; // a drawing must fit well inside the frame
const OUTLINE = '#111111';
const OUTLINE_WIDTH = 8; // pixels of the 1920 x 1080 frame, outside the drawing's own edge

// The outline is the drawing's silhouette, stroked: every shape takes the colour of the
// group around it.
const silhouetteOf = (body) => body.replace(/ fill="#[0-9a-fA-F]+"/g, '');

// The pixels of a PNG as rsvg-convert writes it: 8-bit RGBA, not interlaced.
function decodePng(png) {
  let at = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) throw new Error('expected an 8-bit RGBA PNG, not interlaced');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (row[x] + predictor) & 0xff;
    }
  }
  return { width, height, pixels };
}

// The bounding box of an icon's opaque pixels, in its own units, measured on librsvg's
// rendering (the renderer the engine uses) with room around the icon's square.
function inkBox(iconName) {
  const { body, width, height } = icon(iconName);
  const margin = 6;
  const pixelsPerUnit = 20;
  const side = (width + 2 * margin) * pixelsPerUnit;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${side}" height="${side}" viewBox="${-margin} ${-margin} ${width + 2 * margin} ${height + 2 * margin}">${body}</svg>`;
  const png = execFileSync('rsvg-convert', ['--format=png'], { input: svg, maxBuffer: 1 << 26 });
  const image = decodePng(png);
  let [left, top, right, bottom] = [Infinity, Infinity, -Infinity, -Infinity];
  for (let y = 0; y < image.height; ++y)
    for (let x = 0; x < image.width; ++x)
      if (image.pixels[(y * image.width + x) * 4 + 3] !== 0) {
        left = Math.min(left, x);
        right = Math.max(right, x + 1);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y + 1);
      }
  if (left === Infinity) throw new Error(`Twemoji "${iconName}" draws nothing`);
  const unit = (px) => px / pixelsPerUnit - margin;
  return { x: unit(left), y: unit(top), w: (right - left) / pixelsPerUnit, h: (bottom - top) / pixelsPerUnit };
}

// The drawing of a stimulus, sized so that its box with the outline has PICTURE_AREA:
// (w·k + 2·o)(h·k + 2·o) = area, solved for the scale k.
function stimulusDrawing(iconName) {
  const box = inkBox(iconName);
  const o = OUTLINE_WIDTH;
  const a = box.w * box.h;
  const b = 2 * o * (box.w + box.h);
  const c = 4 * o * o - PICTURE_AREA;
  const k = (-b + Math.sqrt(b * b - 4 * a * c)) / (2 * a);
  const drawnW = box.w * k + 2 * o;
  const drawnH = box.h * k + 2 * o;
  if (drawnW > PICTURE_MAX.width || drawnH > PICTURE_MAX.height)
    throw new Error(`Twemoji "${iconName}" is too long to be drawn at the common area: choose another picture`);
  const x = W / 2 - k * (box.x + box.w / 2);
  const y = H / 2 - k * (box.y + box.h / 2);
  const { body } = icon(iconName);
  const r = (v) => Math.round(v * 1000) / 1000;
  return `<g id="drawing" transform="translate(${r(x)} ${r(y)}) scale(${r(k)})">
<g fill="${OUTLINE}" stroke="${OUTLINE}" stroke-width="${r((2 * o) / k)}" stroke-linejoin="round">${silhouetteOf(body)}</g>
${body}
</g>`;
}

// A stimulus: the whole 16:9 frame is the picture's background colour, so the patient
// sees the colour edge to edge, and the drawing sits in the middle.
function picture(drawing, colour) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
<rect width="${W}" height="${H}" fill="${colour}"/>
${drawing}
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
        const drawing = stimulusDrawing(iconName);
        for (const [colourLetter, colour] of Object.entries(PICTURE_COLOURS)) {
          const file = `${type}${colourLetter}_${name}.svg`;
          writeFileSync(join(dir, file), picture(drawing, colour));
          rows.push(`${folder}/${file}\tTwemoji "${iconName}"`);
        }
      }
    }
  }
  return rows;
}

// ---------------------------------------------------------------- texts

// Everything the patient reads, one table per language. The layouts below take their words
// from here, so a language is added by adding a table (see docs/development.md, "Artwork"). Every table
// names every slide: the build stops at a missing one rather than ship a half-translated
// battery. Functions receive the words of the slide's target colour and type.
const TEXTS = {
  fr: {
    colour: { B: 'blanc', G: 'gris' },
    type: {
      V: { one: 'un animal', all: 'les animaux', cap: 'Animal' },
      O: { one: 'un objet', all: 'les objets', cap: 'Objet' },
    },
    // "les animaux sur fond blanc"
    on: (typeWords, colour) => `${typeWords} sur fond ${colour}`,
    answer: { release: 'relâchez', hold: 'gardez' },
    buttons: { next: 'Suivant', resume: 'Reprendre', home: 'Accueil', quit: 'Quitter' },
    slides: {
      clic: { text: ['Appuyez sur le bouton', 'et gardez-le enfoncé'] },
      stop: { text: ['Relâchez le bouton'] },
      quit_confirmation: { title: 'Pause', text: ['Voulez-vous arrêter le test ?'], note: ['« Reprendre » continue là où vous étiez.', '« Accueil » et « Quitter » arrêtent le test : rien n’est gardé.'] },
      // pre-test
      DiapoTest9: { title: 'Bonjour !', text: ['Ce test mesure votre rapidité', 'avec la souris.'], note: ['Pour continuer, cliquez sur « Suivant »', 'en bas à droite de l’écran.'] },
      DiapoTest10: { text: ['Installez-vous bien', 'face à l’écran,', 'la main sur la souris.'] },
      DiapoTest11: { text: ['Vous utiliserez seulement', 'le bouton gauche de la souris.'] },
      cliquezacesignal1: { text: ['Quand ce signal apparaît…'] },
      cliquezacesignal2: { title: 'Appuyez !' },
      cliquezacesignal3: { text: ['Quand ce signal apparaît,', 'appuyez sur le bouton gauche', 'et gardez-le enfoncé.'] },
      ecranresteblanc: { text: ['L’écran devient alors blanc.', 'Gardez le bouton enfoncé', 'et attendez.'] },
      DiapoTest16: { text: ['Puis une image apparaît…'] },
      DiapoTest17: { title: 'Relâchez !' },
      DiapoTest18: { text: ['Dès qu’une image apparaît,', 'relâchez le bouton', 'le plus vite possible.'] },
      aconsigne: { title: 'La consigne', text: ['Gardez le bouton enfoncé.', 'Dès qu’une image apparaît,', 'relâchez le plus vite possible.'] },
      DiapoTest20: { title: 'À vous !', text: ['Faisons un essai.', 'Cliquez sur « Suivant »,', 'puis suivez le signal.'] },
      DiapoTest22: { title: 'Très bien !', text: ['Vous avez compris.', 'Passons au premier test.'] },
      oopsrelacherplusvite: { title: 'Oups ! Trop tard.', text: ['Vous n’avez pas relâché le bouton.', 'Relâchez dès que l’image apparaît.'] },
      oopsrelachetroptot: { title: 'Oups ! Trop tôt.', text: ['Vous avez relâché avant l’image.', 'Attendez que l’image apparaisse.'] },
      // test A
      DiapoTest26: { title: 'Premier test', text: ['D’abord, un entraînement.'] },
      faireunessai: { title: 'Faisons un essai.', text: ['C’est un entraînement.'] },
      revoirconsigne: { title: 'Ce n’est pas grave !', text: ['Revoyons la consigne ensemble.'] },
      DiapoTest30: { title: 'Bravo !', text: ['L’entraînement est réussi.'] },
      DiapoTest35: { title: 'Le premier test commence.', text: ['Il n’y aura plus de message d’aide.', 'Faites de votre mieux !'] },
      DiapoTest38: { title: 'Premier test terminé !', text: ['Merci. Soufflez un peu', 'avant la suite.'] },
      // test B
      DiapoTest39: { title: 'Deuxième test', text: ['D’abord, un entraînement.'] },
      DiapoTest39bis: { title: 'Attention, la règle change !', text: ['Vous ne relâcherez plus', 'pour toutes les images.'] },
      relachezsignal1: { text: ['Si ce signal apparaît…'] },
      relachezsignal2: { title: 'Relâchez !' },
      relachezsignal3: { text: ['Quand ce signal apparaît,', 'relâchez simplement le bouton.'] },
      DiapoTest61: { title: 'Bravo !', text: ['L’entraînement est réussi.'] },
      DiapoTest62: { title: 'Le deuxième test commence.', text: ['Il n’y aura plus de message d’aide.', 'Faites de votre mieux !'] },
      DiapoTest66: { title: 'Deuxième test terminé !', text: ['Merci. Soufflez un peu', 'avant la suite.'] },
      // test B, for the colour to release on (c) and the other (o)
      DiapoTest40: ({ c }) => ({ text: ['Relâchez seulement quand', `le fond de l’image est ${c.toUpperCase()}.`] }),
      DiapoTest45: ({ c }) => ({ text: [`Une image sur fond ${c}…`] }),
      DiapoTest46: () => ({ title: 'Relâchez !' }),
      DiapoTest47: ({ c }) => ({ text: [`Fond ${c} :`, 'relâchez le plus vite possible.'] }),
      DiapoTest48: ({ o }) => ({ text: [`Fond ${o} : ne relâchez pas.`, 'Gardez le bouton enfoncé.'] }),
      bconsigne: ({ c, o }) => ({ title: 'La consigne', text: [`Fond ${c} : relâchez.`, `Fond ${o} : gardez le bouton enfoncé.`] }),
      DiapoTest57: ({ c }) => ({ title: 'Oups !', text: [`L’image était sur fond ${c} :`, 'il fallait relâcher.'] }),
      DiapoTest58: ({ o }) => ({ title: 'Oups !', text: [`L’image était sur fond ${o} :`, 'il fallait garder le bouton enfoncé.'] }),
      // test C
      DiapoTest67: { title: 'Troisième test', text: ['D’abord, un entraînement.'] },
      DiapoTest67bis: { title: 'Attention, la règle change !', text: ['Regardez bien l’image', 'et la couleur du fond.'] },
      DiapoTest91: { title: 'Bravo !', text: ['L’entraînement est réussi.'] },
      DiapoTest92: { title: 'Le troisième test commence.', text: ['Il n’y aura plus de message d’aide.', 'Faites de votre mieux !'] },
      DiapoTest98: { title: 'C’est terminé !', text: ['Merci beaucoup', 'pour votre participation.'] },
      // test C, for the pictures to release on: all of them (target), one of them
      // (targetOne), their type alone (cap) and their colour (c)
      DiapoTest68: ({ target }) => ({ text: ['Relâchez seulement pour', `${target}.`] }),
      DiapoTest73: ({ targetOne }) => ({ text: [`${capitalised(targetOne)}…`] }),
      DiapoTest74: () => ({ title: 'Relâchez !' }),
      DiapoTest75: ({ cap, c }) => ({ text: [`${cap} sur fond ${c} :`, 'relâchez le plus vite possible.'] }),
      DiapoTest76: () => ({ text: ['Pour toutes les autres images :', 'gardez le bouton enfoncé.'] }),
      cconsigne: ({ target }) => ({ title: 'La consigne', text: [`Relâchez pour ${target}.`, 'Gardez enfoncé pour tout le reste.'] }),
      DiapoTest87: ({ targetOne }) => ({ title: 'Oups !', text: [`C’était ${targetOne} :`, 'il fallait relâcher.'] }),
      DiapoTest88: ({ target }) => ({ title: 'Oups !', text: ['Il fallait garder le bouton enfoncé.', 'Relâchez seulement pour', `${target}.`] }),
    },
  },
  en: {
    colour: { B: 'white', G: 'grey' },
    type: {
      V: { one: 'an animal', all: 'animals', cap: 'Animal' },
      O: { one: 'an object', all: 'objects', cap: 'Object' },
    },
    // "animals on a white background"
    on: (typeWords, colour) => `${typeWords} on a ${colour} background`,
    answer: { release: 'release', hold: 'hold' },
    buttons: { next: 'Next', resume: 'Resume', home: 'Home', quit: 'Quit' },
    slides: {
      clic: { text: ['Press the button', 'and hold it down'] },
      stop: { text: ['Release the button'] },
      quit_confirmation: { title: 'Paused', text: ['Do you want to stop the test?'], note: ['“Resume” takes you back to where you were.', '“Home” and “Quit” end the test: nothing is kept.'] },
      // pre-test
      DiapoTest9: { title: 'Hello!', text: ['This test measures how fast', 'you react with the mouse.'], note: ['To go on, click “Next”', 'at the bottom right of the screen.'] },
      DiapoTest10: { text: ['Sit comfortably', 'facing the screen,', 'with your hand on the mouse.'] },
      DiapoTest11: { text: ['You will only use', 'the left mouse button.'] },
      cliquezacesignal1: { text: ['When you see this signal…'] },
      cliquezacesignal2: { title: 'Press!' },
      cliquezacesignal3: { text: ['When you see this signal,', 'press the left button', 'and hold it down.'] },
      ecranresteblanc: { text: ['The screen then turns white.', 'Keep holding the button', 'and wait.'] },
      DiapoTest16: { text: ['Then a picture appears…'] },
      DiapoTest17: { title: 'Release!' },
      DiapoTest18: { text: ['As soon as a picture appears,', 'release the button', 'as fast as you can.'] },
      aconsigne: { title: 'What to do', text: ['Hold the button down.', 'As soon as a picture appears,', 'release it as fast as you can.'] },
      DiapoTest20: { title: 'Your turn!', text: ['Let’s try it.', 'Click “Next”,', 'then do what the signal says.'] },
      DiapoTest22: { title: 'Well done!', text: ['You’ve got it.', 'On to the first test.'] },
      oopsrelacherplusvite: { title: 'Oops! Too late.', text: ['You did not release the button.', 'Release it as soon as the picture appears.'] },
      oopsrelachetroptot: { title: 'Oops! Too early.', text: ['You released the button too soon.', 'Hold it until the picture appears.'] },
      // test A
      DiapoTest26: { title: 'First test', text: ['Let’s practise first.'] },
      faireunessai: { title: 'Let’s try it.', text: ['This is just practice.'] },
      revoirconsigne: { title: 'Don’t worry!', text: ['Let’s go over what to do again.'] },
      DiapoTest30: { title: 'Well done!', text: ['You passed the practice.'] },
      DiapoTest35: { title: 'The first test begins.', text: ['There will be no more help messages.', 'Do your best!'] },
      DiapoTest38: { title: 'First test done!', text: ['Thank you. Take a short break', 'before the next part.'] },
      // test B
      DiapoTest39: { title: 'Second test', text: ['Let’s practise first.'] },
      DiapoTest39bis: { title: 'Careful, the rule changes!', text: ['From now on, release', 'for some pictures only.'] },
      relachezsignal1: { text: ['If you see this signal…'] },
      relachezsignal2: { title: 'Release!' },
      relachezsignal3: { text: ['When you see this signal,', 'just release the button.'] },
      DiapoTest61: { title: 'Well done!', text: ['You passed the practice.'] },
      DiapoTest62: { title: 'The second test begins.', text: ['There will be no more help messages.', 'Do your best!'] },
      DiapoTest66: { title: 'Second test done!', text: ['Thank you. Take a short break', 'before the next part.'] },
      DiapoTest40: ({ c }) => ({ text: ['Release only when', `the picture’s background is ${c.toUpperCase()}.`] }),
      DiapoTest45: ({ c }) => ({ text: [`A picture on a ${c} background…`] }),
      DiapoTest46: () => ({ title: 'Release!' }),
      DiapoTest47: ({ c }) => ({ text: [`${capitalised(c)} background:`, 'release as fast as you can.'] }),
      DiapoTest48: ({ o }) => ({ text: [`${capitalised(o)} background: do not release.`, 'Keep holding the button.'] }),
      bconsigne: ({ c, o }) => ({ title: 'What to do', text: [`${capitalised(c)} background: release.`, `${capitalised(o)} background: keep holding.`] }),
      DiapoTest57: ({ c }) => ({ title: 'Oops!', text: [`On a ${c} background,`, 'release the button.'] }),
      DiapoTest58: ({ o }) => ({ title: 'Oops!', text: [`On a ${o} background,`, 'keep holding the button.'] }),
      // test C
      DiapoTest67: { title: 'Third test', text: ['Let’s practise first.'] },
      DiapoTest67bis: { title: 'Careful, the rule changes!', text: ['Look closely at the picture', 'and at its background colour.'] },
      DiapoTest91: { title: 'Well done!', text: ['You passed the practice.'] },
      DiapoTest92: { title: 'The third test begins.', text: ['There will be no more help messages.', 'Do your best!'] },
      DiapoTest98: { title: 'All done!', text: ['Thank you very much', 'for taking part.'] },
      DiapoTest68: ({ target }) => ({ text: ['Release only for', `${target}.`] }),
      DiapoTest73: ({ targetOne }) => ({ text: [`${capitalised(targetOne)}…`] }),
      DiapoTest74: () => ({ title: 'Release!' }),
      DiapoTest75: ({ cap, c }) => ({ text: [`${cap} on a ${c} background:`, 'release as fast as you can.'] }),
      DiapoTest76: () => ({ text: ['For every other picture:', 'keep holding the button.'] }),
      cconsigne: ({ target }) => ({ title: 'What to do', text: [`Release for ${target}.`, 'Keep holding for everything else.'] }),
      DiapoTest87: ({ targetOne }) => ({ title: 'Oops!', text: [`That was ${targetOne}.`, 'For these pictures, release the button.'] }),
      DiapoTest88: ({ target }) => ({ title: 'Oops!', text: ['For these pictures, keep holding the button.', 'Release only for', `${target}.`] }),
    },
  },
};

function capitalised(text) {
  return text[0].toUpperCase() + text.slice(1);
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
// framed so that a white card shows on a white slide, its drawing ringed like the
// stimuli's.
function card(x, y, width, colourLetter, iconName) {
  const height = Math.round((width * 9) / 16);
  const size = Math.round(height * 0.8);
  const { body, width: w, height: h } = icon(iconName);
  const ring = ((2 * OUTLINE_WIDTH) / 680) * w; // about as thick, for the drawing, as on a stimulus
  return `<rect x="${x}" y="${y}" width="${width}" height="${height}" rx="12" fill="${PICTURE_COLOURS[colourLetter]}" stroke="#5A5F7A" stroke-width="4"/>
<svg x="${x + (width - size) / 2}" y="${y + (height - size) / 2}" width="${size}" height="${size}" viewBox="0 0 ${w} ${h}" overflow="visible"><g fill="${OUTLINE}" stroke="${OUTLINE}" stroke-width="${Math.round(ring * 1000) / 1000}" stroke-linejoin="round">${silhouetteOf(body)}</g>${body}</svg>`;
}

// A card with the answer it calls for written under it.
function answeredCard(t, x, y, width, colourLetter, iconName, release, colours) {
  const height = Math.round((width * 9) / 16);
  const label = release ? t.answer.release : t.answer.hold;
  const mark = release ? 'check-mark-button' : 'raised-hand';
  return `${card(x, y, width, colourLetter, iconName)}
${emoji(mark, x + width / 2 - 150, y + height + 22, 64)}
${lines([label], { y: y + height + 76, size: 52, weight: 600, fill: release ? (colours.text === '#FFFFFF' ? '#7CE08F' : GO) : (colours.text === '#FFFFFF' ? '#FF9A8F' : NO_GO), x: x + width / 2 - 70, anchor: 'start' })}`;
}

// The click signal and the release signal, drawn once and reused as thumbnails.
function clickSignal(t) {
  const colours = PALETTE[WHITE];
  return `${mouse(W / 2, 150, 1.25, 'press', colours)}
${lines(t.slides.clic.text, { y: 880, size: 80, weight: 600, fill: DARK_BLUE })}`;
}

function releaseSignal(t) {
  const colours = PALETTE[WHITE];
  return `${mouse(W / 2, 150, 1.25, 'release', colours)}
${lines(t.slides.stop.text, { y: 900, size: 96, weight: 600, fill: GO })}`;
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
//
// An opaque slide brings its own background. The engine scales a slide from the window's
// top-left corner, so on a screen taller than 16:9 (16:10, 4:3, 5:4) a band of window
// below it shows, where the buttons sit: an opaque slide's background reaches past the
// frame (librsvg draws what overflows a root element whose overflow is visible) so that
// its buttons stand on one colour whatever the screen's shape.
function svgDocument(background, content, { opaque = false, button, buttons } = {}) {
  const fill = opaque ? `<rect width="${2 * W}" height="${2 * H}" fill="${background}"/>\n` : '';
  const overflow = opaque ? ' overflow="visible"' : '';
  const drawnOver = (button ? ` velorin:button="${button}"` : '') + (buttons ? ` velorin:buttons="${buttons}"` : '');
  return `<svg xmlns="http://www.w3.org/2000/svg" xmlns:velorin="urn:velorin:artwork" velorin:background="${background}"${drawnOver}${overflow} width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
${fill}${content}
</svg>
`;
}

// ---------------------------------------------------------------- slides

const OTHER_COLOUR = { B: 'G', G: 'B' };
const TYPE_ICON = { V: 'bird', O: 'crayon' };
const OTHER_TYPE = { V: 'O', O: 'V' };

// A slide made of a title, a few lines and an optional picture area; `art` receives
// the palette and returns the drawing. A timed slide (the first two of a three-slide
// instruction) has no next button. The words come from the language's table.
function slide(background, words, { art = () => '', textY, titleY = 200, opaque = false, timed = false }) {
  const c = PALETTE[background];
  const { title, text = [] } = words;
  const parts = [];
  if (title) parts.push(lines([title], { y: titleY, size: 104, weight: 700, fill: c.accent }));
  if (text.length) parts.push(lines(text, { y: textY ?? (title ? titleY + 150 : 260), size: 72, fill: c.text }));
  parts.push(art(c));
  return svgDocument(background, parts.join('\n'), { opaque, button: timed ? undefined : NEXT_BUTTON[background] });
}

const hand = (name, x, y, size) => () => emoji(name, x, y, size);

// Where the next button is, shown as a small screen with the button in its bottom-right
// corner. The engine puts the button at the window's corner, at its own size, while the
// slide is scaled from the top-left corner: on a 5:4 screen the button sits below the
// drawn slide, and even among 16:9 screens it moves by a tenth of the slide's width. An
// arrow drawn on the slide can only be right for one window size; the corner of a screen
// is right for all of them. `look` is the real button's colours.
function screenWithNextButton(x, y, colours, look) {
  const w = 260;
  const h = 170;
  const bw = 92;
  const bh = 32;
  const bx = x + w - 14 - bw;
  const by = y + h - 14 - bh;
  return `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="12" fill="none" stroke="${colours.soft}" stroke-width="6"/>
<path d="M ${x + w / 2 - 40} ${y + h + 34} L ${x + w / 2 + 40} ${y + h + 34} M ${x + w / 2} ${y + h + 3} L ${x + w / 2} ${y + h + 34}" stroke="${colours.soft}" stroke-width="6" stroke-linecap="round"/>
<rect x="${bx - 8}" y="${by - 8}" width="${bw + 16}" height="${bh + 16}" rx="${(bh + 16) / 2}" fill="none" stroke="${colours.accent}" stroke-width="5"/>
<rect x="${bx}" y="${by}" width="${bw}" height="${bh}" rx="${bh / 2}" fill="${look.fill}" stroke="${look.stroke}" stroke-width="3"/>
<path d="M ${bx + bw - 26} ${by + 9} L ${bx + bw - 14} ${by + bh / 2} L ${bx + bw - 26} ${by + bh - 9} Z" fill="${look.label}"/>
<path d="M ${bx + 14} ${by + bh / 2} L ${bx + bw - 36} ${by + bh / 2}" stroke="${look.label}" stroke-width="5" stroke-linecap="round"/>`;
}

// The layouts shared by several slides.
const titleOnly = { titleY: 300, textY: 460 };
const testBegins = { titleY: 260, textY: 420 };
const bravo = { art: hand('clapping-hands', 840, 480, 240) };
const testDone = { art: hand('thumbs-up', 840, 560, 240) };
const shout = (art) => ({ timed: true, titleY: 240, art });

function fixedSlides(t) {
  const q = t.slides.quit_confirmation;
  return {
    clic: svgDocument(WHITE, clickSignal(t)),
    stop: svgDocument(WHITE, releaseSignal(t)),
    quit_confirmation: svgDocument(DARK_BLUE, `${lines([q.title], { y: 260, size: 120, weight: 700, fill: PALETTE[DARK_BLUE].accent })}
${lines(q.text, { y: 430, size: 80, weight: 600, fill: '#FFFFFF' })}
${lines(q.note, { y: 600, size: 56, fill: PALETTE[DARK_BLUE].soft })}`, { opaque: true, buttons: 'accueil reprendre quitter' }),
  };
}

function pretestSlides(t) {
  const s = t.slides;
  const release = (c) => mouse(W / 2, 340, 1.3, 'release', c);
  return {
    DiapoTest9: slide(DARK_BLUE, s.DiapoTest9, {
      art: (c) => `${emoji('waving-hand', 880, 480, 160)}
${screenWithNextButton(300, 680, c, NEXT_BUTTON_LOOK[DARK_BLUE])}
${lines(s.DiapoTest9.note, { y: 760, size: 52, fill: c.soft, x: 620, anchor: 'start' })}`,
    }),
    DiapoTest10: slide(DARK_BLUE, s.DiapoTest10, { textY: 250, art: (c) => mouse(W / 2, 520, 0.9, 'none', c) }),
    DiapoTest11: slide(WHITE, s.DiapoTest11, { textY: 200, art: (c) => mouse(W / 2, 360, 1.1, 'none', c) }),
    cliquezacesignal1: slide(DARK_BLUE, s.cliquezacesignal1, {
      timed: true,
      textY: 200,
      art: () => thumbnail(560, 320, 800, WHITE, clickSignal(t)),
    }),
    cliquezacesignal2: slide(DARK_BLUE, s.cliquezacesignal2, shout((c) => mouse(W / 2, 340, 1.3, 'press', c))),
    cliquezacesignal3: slide(DARK_BLUE, s.cliquezacesignal3, {
      textY: 180,
      art: () => thumbnail(640, 520, 640, WHITE, clickSignal(t)),
    }),
    ecranresteblanc: slide(DARK_BLUE, s.ecranresteblanc, { textY: 180, art: () => thumbnail(640, 520, 640, WHITE, '') }),
    DiapoTest16: slide(DARK_BLUE, s.DiapoTest16, { timed: true, textY: 200, art: () => card(560, 320, 800, 'B', 'bird') }),
    DiapoTest17: slide(DARK_BLUE, s.DiapoTest17, shout(release)),
    DiapoTest18: slide(DARK_BLUE, s.DiapoTest18, { textY: 180, art: () => card(680, 560, 560, 'B', 'bird') }),
    aconsigne: slide(WHITE, s.aconsigne, {
      titleY: 170,
      textY: 330,
      art: (c) => `${mouse(600, 560, 0.55, 'press', c)}${card(780, 610, 360, 'B', 'bird')}${mouse(1320, 560, 0.55, 'release', c)}`,
      opaque: true,
    }),
    DiapoTest20: slide(WHITE, s.DiapoTest20, { art: hand('flexed-biceps', 860, 690, 180) }),
    DiapoTest22: slide(DARK_BLUE, s.DiapoTest22, { art: hand('thumbs-up', 840, 560, 240) }),
    oopsrelacherplusvite: slide(DARK_BLUE, s.oopsrelacherplusvite, { art: (c) => mouse(W / 2, 560, 0.8, 'release', c) }),
    oopsrelachetroptot: slide(BEIGE, s.oopsrelachetroptot, { art: hand('stopwatch', 840, 560, 240) }),
  };
}

function testASlides(t) {
  const s = t.slides;
  return {
    DiapoTest26: slide(DARK_BLUE, s.DiapoTest26, titleOnly),
    faireunessai: slide(WHITE, s.faireunessai, { ...titleOnly, art: hand('flexed-biceps', 860, 580, 200) }),
    revoirconsigne: slide(BEIGE, s.revoirconsigne, titleOnly),
    DiapoTest30: slide(DARK_BLUE, s.DiapoTest30, bravo),
    DiapoTest35: slide(DARK_BLUE, s.DiapoTest35, testBegins),
    DiapoTest38: slide(DARK_BLUE, s.DiapoTest38, testDone),
  };
}

// Four cards side by side, each with the answer it calls for: [type, colour, release].
function answeredCards(t, cards, c, y, width) {
  const step = width + 70;
  const left = (W - (4 * width + 3 * 70)) / 2;
  return cards.map(([type, col, go], i) => answeredCard(t, left + i * step, y, width, col, TYPE_ICON[type], go, c)).join('\n');
}

function testBSlides(t) {
  const s = t.slides;
  const slides = {
    DiapoTest39: slide(DARK_BLUE, s.DiapoTest39, titleOnly),
    DiapoTest39bis: slide(DARK_BLUE, s.DiapoTest39bis, titleOnly),
    relachezsignal1: slide(DARK_BLUE, s.relachezsignal1, {
      timed: true,
      textY: 200,
      art: () => thumbnail(560, 320, 800, WHITE, releaseSignal(t)),
    }),
    relachezsignal2: slide(DARK_BLUE, s.relachezsignal2, shout((c) => mouse(W / 2, 340, 1.3, 'release', c))),
    relachezsignal3: slide(DARK_BLUE, s.relachezsignal3, {
      textY: 180,
      art: () => thumbnail(640, 520, 640, WHITE, releaseSignal(t)),
    }),
    DiapoTest61: slide(DARK_BLUE, s.DiapoTest61, bravo),
    DiapoTest62: slide(DARK_BLUE, s.DiapoTest62, testBegins),
    DiapoTest66: slide(DARK_BLUE, s.DiapoTest66, testDone),
  };
  for (const X of ['B', 'G']) {
    const words = { c: t.colour[X], o: t.colour[OTHER_COLOUR[X]] };
    // Two cards of the target colour that call for a release, two of the other that do not.
    const cards = [['V', X, true], ['O', X, true], ['V', OTHER_COLOUR[X], false], ['O', OTHER_COLOUR[X], false]];
    slides[`DiapoTest40_${X}`] = slide(WHITE, s.DiapoTest40(words), { textY: 190, art: (c) => answeredCards(t, cards, c, 420, 330) });
    slides[`DiapoTest45_${X}`] = slide(DARK_BLUE, s.DiapoTest45(words), { timed: true, textY: 200, art: () => card(560, 320, 800, X, TYPE_ICON.O) });
    slides[`DiapoTest46_${X}`] = slide(DARK_BLUE, s.DiapoTest46(words), shout((c) => mouse(W / 2, 340, 1.3, 'release', c)));
    slides[`DiapoTest47_${X}`] = slide(DARK_BLUE, s.DiapoTest47(words), {
      textY: 200,
      art: (c) => `${card(560, 460, 560, X, TYPE_ICON.V)}${mouse(1320, 420, 0.8, 'release', c)}`,
    });
    slides[`DiapoTest48_${X}`] = slide(DARK_BLUE, s.DiapoTest48(words), {
      textY: 200,
      art: () => `${card(560, 460, 560, OTHER_COLOUR[X], TYPE_ICON.V)}${emoji('raised-hand', 1220, 480, 280)}`,
    });
    slides[`b${X.toLowerCase()}consigne`] = slide(WHITE, s.bconsigne(words), { titleY: 170, textY: 300, art: (c) => answeredCards(t, cards, c, 500, 330) });
    slides[`DiapoTest57_${X}`] = slide(BEIGE, s.DiapoTest57(words), { titleY: 180, textY: 320, art: () => card(680, 540, 560, X, TYPE_ICON.O) });
    slides[`DiapoTest58_${X}`] = slide(BEIGE, s.DiapoTest58(words), { titleY: 180, textY: 320, art: () => card(680, 540, 560, OTHER_COLOUR[X], TYPE_ICON.O) });
  }
  return slides;
}

function testCSlides(t) {
  const s = t.slides;
  const slides = {
    DiapoTest67: slide(DARK_BLUE, s.DiapoTest67, titleOnly),
    DiapoTest67bis: slide(DARK_BLUE, s.DiapoTest67bis, titleOnly),
    DiapoTest91: slide(DARK_BLUE, s.DiapoTest91, bravo),
    DiapoTest92: slide(DARK_BLUE, s.DiapoTest92, testBegins),
    DiapoTest98: slide(DARK_BLUE, s.DiapoTest98, { art: hand('party-popper', 840, 560, 240) }),
  };
  for (const X of ['B', 'G']) {
    for (const Y of ['V', 'O']) {
      const XY = X + Y;
      const words = {
        target: t.on(t.type[Y].all, t.colour[X]),
        targetOne: t.on(t.type[Y].one, t.colour[X]),
        cap: t.type[Y].cap,
        c: t.colour[X],
      };
      // The target first, then the three kinds that must be held.
      const kinds = [[Y, X, true], [OTHER_TYPE[Y], X, false], [Y, OTHER_COLOUR[X], false], [OTHER_TYPE[Y], OTHER_COLOUR[X], false]];
      slides[`DiapoTest68_${XY}`] = slide(WHITE, s.DiapoTest68(words), { textY: 190, art: (c) => answeredCards(t, kinds, c, 420, 330) });
      slides[`DiapoTest73_${XY}`] = slide(DARK_BLUE, s.DiapoTest73(words), { timed: true, textY: 200, art: () => card(560, 320, 800, X, TYPE_ICON[Y]) });
      slides[`DiapoTest74_${XY}`] = slide(DARK_BLUE, s.DiapoTest74(words), shout((c) => mouse(W / 2, 340, 1.3, 'release', c)));
      slides[`DiapoTest75_${XY}`] = slide(DARK_BLUE, s.DiapoTest75(words), {
        textY: 200,
        art: (c) => `${card(560, 460, 560, X, TYPE_ICON[Y])}${mouse(1320, 420, 0.8, 'release', c)}`,
      });
      slides[`DiapoTest76_${XY}`] = slide(DARK_BLUE, s.DiapoTest76(words), {
        textY: 200,
        art: () => kinds.slice(1).map(([type, col], i) => `${card(180 + i * 560, 470, 440, col, TYPE_ICON[type])}
${emoji('raised-hand', 355 + i * 560, 736, 90)}`).join('\n'),
      });
      slides[`c${X.toLowerCase()}${Y.toLowerCase()}consigne`] = slide(WHITE, s.cconsigne(words), { titleY: 170, textY: 300, art: (c) => answeredCards(t, kinds, c, 500, 330) });
      slides[`DiapoTest87_${XY}`] = slide(BEIGE, s.DiapoTest87(words), { titleY: 180, textY: 320, art: () => card(680, 540, 560, X, TYPE_ICON[Y]) });
      slides[`DiapoTest88_${XY}`] = slide(BEIGE, s.DiapoTest88(words), {
        titleY: 180,
        textY: 320,
        art: () => kinds.slice(1).map(([type, col], i) => card(240 + i * 520, 600, 400, col, TYPE_ICON[type])).join('\n'),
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
function nextButton(t, background, fill, stroke, labelFill) {
  const width = 320;
  const height = 110;
  const arrow = (f) => `<path d="M ${width - 76} 35 L ${width - 38} 55 L ${width - 76} 75 Z" fill="${f}"/>`;
  return pill(background, width, height, fill, stroke, t.buttons.next, labelFill, arrow, 138, 'middle');
}

const playGlyph = (f) => `<path d="M 56 40 L 56 90 L 98 65 Z" fill="${f}"/>`;
const homeGlyph = (f) => `<path d="M 48 68 L 74 42 L 100 68 L 92 68 L 92 92 L 56 92 L 56 68 Z" fill="${f}"/>`;
const crossGlyph = (f) => `<path d="M 54 45 L 94 85 M 94 45 L 54 85" stroke="${f}" stroke-width="12" stroke-linecap="round"/>`;

function buttons(t) {
  const next = (background) => {
    const { fill, stroke, label } = NEXT_BUTTON_LOOK[background];
    return nextButton(t, background, fill, stroke, label);
  };
  return {
    'next-blanc': next(DARK_BLUE),
    'next-bleu': next(WHITE),
    'next-dore': next(BEIGE),
    reprendre: pill(DARK_BLUE, 420, 130, GO, '#FFFFFF', t.buttons.resume, '#FFFFFF', playGlyph),
    accueil: pill(DARK_BLUE, 420, 130, '#FFFFFF', '#8A93D6', t.buttons.home, DARK_BLUE, homeGlyph),
    quitter: pill(DARK_BLUE, 420, 130, NO_GO, '#FFFFFF', t.buttons.quit, '#FFFFFF', crossGlyph),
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

Changes: each drawing was scaled to a common visible area, ringed with a dark outline
and centred on a 1920 x 1080 background of white (#FFFFFF, "Blanc") or grey
(${PICTURE_GREY}, "Gris"); several are also drawn on the slides as examples. The slides, buttons and layouts themselves are Velorin's own work.
The files are produced by assets/build-artwork.mjs.

File\tSource drawing
${rows.join('\n')}
`);
}

// French is the reference set, in slides/ and buttons/ themselves; every other language
// goes in a folder of its own name under each.
function writeLanguage(lang) {
  const t = TEXTS[lang];
  const missing = Object.keys(TEXTS.fr.slides).filter((name) => !(name in t.slides));
  if (missing.length) throw new Error(`The "${lang}" texts lack the slides ${missing.join(', ')}`);
  const sub = lang === 'fr' ? '' : `/${lang}`;
  writeFolder(`slides${sub}`, { ...fixedSlides(t), ...pretestSlides(t), ...testASlides(t), ...testBSlides(t), ...testCSlides(t) });
  writeFolder(`buttons${sub}`, buttons(t));
}

const rows = writePictures();
for (const lang of Object.keys(TEXTS)) writeLanguage(lang);
writeLicence(rows);
