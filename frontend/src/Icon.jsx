import icons from 'virtual:icons';

// One of the glyphs of vite.config.js's ICONS, drawn in the text's colour in
// a box 1.25em wide and 1em high (font-size sets its size).
export default function Icon({ name }) {
  const { viewBox, path } = icons[name];
  return (
    <svg className="icon" data-icon={name} viewBox={viewBox} aria-hidden="true">
      <path fill="currentColor" d={path} />
    </svg>
  );
}
